#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvoro::net {

// An HTTP client as the core needs it: the answer's head is handed over before its body, the
// body arrives in pieces as it comes (a download or an event stream never sits in memory
// whole), and no redirect is followed: the caller decides where a redirect may lead and which
// headers (a token) go there. One implementation per platform: libcurl on Linux, WinHTTP on
// Windows, both checking certificates against the system's trust store.

struct Header {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://
  std::vector<Header> headers;
  std::string body;  // sent when not empty
  std::chrono::milliseconds connect_timeout{15000};
  // The transfer fails as stalled when no byte moves for this long (zero: no limit, for event
  // streams that may stay quiet).
  std::chrono::milliseconds stall_timeout{30000};
};

struct HttpHead {
  int status = 0;
  std::vector<Header> headers;  // as received

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Takes the answer. Returning false from either stops the transfer (the call then ends as
// stopped by the receiver).
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  virtual bool on_head(const HttpHead& head) = 0;
  virtual bool on_body(std::string_view bytes) = 0;
};

enum class HttpFailure {
  none,
  cancelled,    // the cancel flag was raised
  stopped,      // the receiver said stop
  stalled,      // no byte moved within the stall timeout
  connection,   // name lookup, connect, reset, a body cut short
  certificate,  // TLS: the peer's certificate did not check out
  other,
};

struct HttpOutcome {
  HttpFailure failure = HttpFailure::none;
  std::string error;  // empty when failure is none

  bool ok() const { return failure == HttpFailure::none; }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Performs one request. Blocks until the body has ended, the transfer failed, or `cancel`
  // (checked at least every 200 ms) is raised. Safe to call from several threads at once.
  virtual HttpOutcome perform(const HttpRequest& request, HttpReceiver& receiver,
                              const std::atomic<bool>* cancel = nullptr) = 0;
};

// The platform's client.
std::unique_ptr<HttpClient> make_http_client();

}  // namespace zelvoro::net
