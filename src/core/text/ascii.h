#pragma once

#include <string>
#include <string_view>

namespace zelvoro {

// Lower case for the ASCII letters only: header names, schemes, hosts and hex digests compare
// this way whatever the C locale says.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace zelvoro
