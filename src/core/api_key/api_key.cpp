#include "core/api_key/api_key.h"

#include <cstdio>

namespace zelvoro {

std::optional<std::string> api_key_problem(std::string_view key) {
  if (key.size() > kLongestApiKey) {
    return "`api_key` is " + std::to_string(key.size()) + " characters long, more than " +
           std::to_string(kLongestApiKey);
  }
  for (std::size_t at = 0; at < key.size(); ++at) {
    auto byte = static_cast<unsigned char>(key[at]);
    if (byte < 0x21 || byte > 0x7E) {
      // The byte, not the character: the key is not shown, and a byte says enough.
      char shown[8];
      std::snprintf(shown, sizeof shown, "0x%02X", byte);
      return "`api_key` may hold only visible ASCII characters without blanks; byte " +
             std::to_string(at + 1) + " is " + shown;
    }
  }
  if (key.starts_with('#')) return std::string("`api_key` must not start with '#'");
  return std::nullopt;
}

}  // namespace zelvoro
