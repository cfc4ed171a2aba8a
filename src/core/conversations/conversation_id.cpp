#include "core/conversations/conversation_id.h"

#include <algorithm>
#include <array>
#include <string>

namespace zelvoro {
namespace {

bool is_id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// On Windows "NUL.json" or "com1.json" opens a device in every folder. Within the id's
// characters only these forms can arise.
bool is_windows_device_name(std::string_view id) {
  std::string upper(id);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  static constexpr std::array<std::string_view, 4> kFixed = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kFixed.begin(), kFixed.end(), upper) != kFixed.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}

}  // namespace

bool is_conversation_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), is_id_character) &&
         !is_windows_device_name(id);
}

}  // namespace zelvoro
