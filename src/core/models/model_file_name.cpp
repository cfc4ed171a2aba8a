/*
 * Judges a file by its name alone, working back from a suffix of fixed length.
 */
#include "core/models/model_file_name.h"

#include <algorithm>
#include <cctype>

namespace zelvoro {
namespace {

constexpr std::size_t kDigits = 5;

std::optional<unsigned> five_digits(std::string_view text) {
  if (text.size() != kDigits) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

bool is_gguf_file_name(std::string_view file_name) {
  constexpr std::string_view kExtension = ".gguf";
  if (file_name.size() <= kExtension.size()) return false;
  // Only the given name is lowered. The cast matters because tolower must not get a negative char,
  // which UTF-8 bytes can be.
  return std::equal(
      kExtension.begin(), kExtension.end(), file_name.end() - kExtension.size(),
      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::optional<SplitName> parse_split_name(std::string_view file_name) {
  // "-00001-of-00003.gguf"
  constexpr std::size_t kSuffix = 1 + kDigits + 4 + kDigits + 5;
  // The suffix takes 1 + 5 + 4 + 5 + 5 = 20 bytes, and a name must be longer, so the prefix is
  // never empty.
  if (!is_gguf_file_name(file_name) || file_name.size() <= kSuffix) return std::nullopt;
  std::string_view suffix = file_name.substr(file_name.size() - kSuffix);
  if (suffix[0] != '-' || suffix.substr(1 + kDigits, 4) != "-of-") return std::nullopt;
  auto number = five_digits(suffix.substr(1, kDigits));
  auto count = five_digits(suffix.substr(1 + kDigits + 4, kDigits));
  // "m-00002-of-00003.gguf" gives "m", 2 and 3; number 00000 or 00004 of 00003 is refused.
  if (!number || !count || *number < 1 || *number > *count) return std::nullopt;
  return SplitName{std::string(file_name.substr(0, file_name.size() - kSuffix)), *number, *count};
}

}  // namespace zelvoro
