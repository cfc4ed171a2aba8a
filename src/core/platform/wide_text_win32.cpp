/*
 * Converts text between UTF-8 and UTF-16 with two system calls each way, the first to measure and
 * the second to fill.
 */
#include <windows.h>

#include <climits>

#include "core/platform/wide_text_win32.h"

namespace zelvoro::platform {

std::string utf8_from_wide(std::wstring_view text) {
  // The API counts in int and treats a length of 0 as an error, so both cases end here with empty
  // text.
  if (text.empty() || text.size() > INT_MAX) return {};
  int length = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
  return result;
}

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  int length = static_cast<int>(text.size());
  // The explicit length keeps embedded nulls and adds no terminator to the count.
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), needed);
  return result;
}

}  // namespace zelvoro::platform
