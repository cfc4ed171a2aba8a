/*
 * Turns random bytes into a hex token and compares a sent token with it.
 */
#include "core/webui/store_token.h"

#include "core/platform/random.h"

namespace zelvoro::webui {

Result<std::string> make_store_token() {
  auto bytes = platform::secure_random_bytes(32);
  if (!bytes) return fail("cannot make the store's token: " + bytes.error());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : *bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0x0F];
  }
  return token;
}

bool store_token_matches(std::string_view sent, std::string_view token) {
  // An empty token matches nothing, not even an empty header.
  if (token.empty() || sent.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t k = 0; k < token.size(); ++k) {
    // Differing bits pile up without an early exit, so each character is looked at.
    difference |= static_cast<unsigned char>(sent[k] ^ token[k]);
  }
  return difference == 0;
}

}  // namespace zelvoro::webui
