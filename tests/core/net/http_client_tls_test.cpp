// The client checks the server's certificate: a loopback TLS server whose certificate no
// trusted authority signed is refused as a certificate failure, before any request is sent.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <thread>

#include "core/net/http_client.h"
#include "core/platform/socket.h"

namespace zelvoro::net {
namespace {

// One deleter for all four OpenSSL types; the overload is picked by the pointer's type. unique_ptr
// does not call it for null, so a failed creation can be held and tested like any other.
struct SslFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
template <class T>
using Owned = std::unique_ptr<T, SslFree>;

// A certificate for 127.0.0.1 that signs itself: everything about it is right except that no
// authority in the system's store vouches for it.
std::pair<Owned<EVP_PKEY>, Owned<X509>> self_signed_for_loopback() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Owned<X509> certificate(X509_new());
  // The version field counts from zero, so 2 means X.509 version 3.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Valid from an hour ago to an hour ahead, so that the dates give no reason to refuse it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // The issuer is the subject itself, which is what makes the certificate self-signed.
  X509_set_issuer_name(certificate.get(), name);
  // Has to come last, because the signature covers the fields set above.
  X509_sign(certificate.get(), key.get(), EVP_sha256());
  return {std::move(key), std::move(certificate)};
}

// Agrees to everything, so a transfer that ends early was ended by the client and not by its
// receiver.
struct Nothing : HttpReceiver {
  bool head_seen = false;
  bool on_head(const HttpHead&) override {
    head_seen = true;
    return true;
  }
  bool on_body(std::string_view) override { return true; }
};

TEST(HttpClientTlsTest, CertificateNoAuthoritySignedIsRefused) {
  auto [key, certificate] = self_signed_for_loopback();
  ASSERT_TRUE(key && certificate);
  Owned<SSL_CTX> context(SSL_CTX_new(TLS_server_method()));
  ASSERT_TRUE(SSL_CTX_use_certificate(context.get(), certificate.get()));
  ASSERT_TRUE(SSL_CTX_use_PrivateKey(context.get(), key.get()));

  // Port 0 lets the system pick a free one; local_port then tells which.
  auto listener = platform::tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error();
  auto port = platform::local_port(*listener);
  ASSERT_TRUE(port);

  bool request_read = false;
  std::thread server([&] {
    // The wait is bounded, so the join below comes back even if the client never connects.
    auto ready = platform::wait_readable(*listener, std::chrono::seconds(30));
    if (!ready || !*ready) return;
    auto connection = platform::tcp_accept(*listener);
    if (!connection) return;
    (void)platform::set_receive_timeout(*connection, std::chrono::seconds(30));
    Owned<SSL> ssl(SSL_new(context.get()));
    // The SSL object only borrows the socket. It is declared after connection and so is freed
    // before the socket closes.
    SSL_set_fd(ssl.get(), static_cast<int>(connection->native()));
    if (SSL_accept(ssl.get()) == 1) {
      char buffer[256];
      // Turns true only if request bytes arrive after the handshake, however the handshake itself
      // looked from this side.
      request_read = SSL_read(ssl.get(), buffer, sizeof buffer) > 0;
    }
  });

  auto client = make_http_client();
  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(*port) + "/";
  Nothing receiver;
  auto outcome = client->perform(request, receiver);
  // Joining first makes request_read final and readable without a lock.
  server.join();
  EXPECT_EQ(outcome.failure, HttpFailure::certificate) << outcome.error;
  EXPECT_FALSE(receiver.head_seen);
  EXPECT_FALSE(request_read);
}

}  // namespace
}  // namespace zelvoro::net
