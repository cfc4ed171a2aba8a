#include <windows.h>

#include <climits>
#include <string>

#include "core/platform/program_text.h"
#include "core/platform/wide_text_win32.h"
#include "core/text/utf8.h"

namespace zelvoro::platform {

std::string text_from_program_output(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return replace_invalid_utf8(bytes);
  int length = static_cast<int>(bytes.size());
  // With the UTF-8 code page set system-wide the bytes are simply broken UTF-8, and
  // MB_ERR_INVALID_CHARS sends them to the replacement below like any undecodable line.
  int needed = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return replace_invalid_utf8(bytes);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), needed);
  return utf8_from_wide(wide);
}

}  // namespace zelvoro::platform
