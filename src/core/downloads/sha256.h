#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zelvoro {

// SHA-256 over bytes fed in pieces, as a download writes them. One implementation per
// platform: OpenSSL's libcrypto on Linux, BCrypt on Windows.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits. Ends the hash: update() is not called after.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether `text` looks like a SHA-256 digest in hexadecimal (either case).
bool is_sha256_hex(std::string_view text);

}  // namespace zelvoro
