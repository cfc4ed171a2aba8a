#pragma once

#include <string>
#include <string_view>

namespace zelvoro {

// Lower case for the ASCII letters only: header names, schemes, hosts and hex digests compare
// this way whatever the C locale says.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace zelvoro
