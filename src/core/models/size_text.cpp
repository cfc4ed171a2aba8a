#include "core/models/size_text.h"

#include <array>
#include <charconv>

namespace zelvoro {

std::string format_byte_count(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr std::array<const char*, 6> kUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // 1023.7 KB would print as "1024 KB": such a value goes up a unit first.
  while (value >= 1023.5 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
  // to_chars, not printf: the desktop shell may have set a locale with a decimal comma.
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, end.ptr) + " " + kUnits[unit];
}

}  // namespace zelvoro
