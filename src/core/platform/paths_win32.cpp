#include <windows.h>

#include <string>

#include "core/platform/paths.h"
#include "core/platform/system_error.h"
#include "core/platform/wide_text_win32.h"

namespace zelvoro::platform {

// GetModuleFileNameW truncates silently when the buffer is short (MAX_PATH is no limit for a
// long-path-aware program), so the buffer grows until the whole name fits.
Result<std::filesystem::path> executable_path() {
  constexpr DWORD kLongestPath = 32768;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return fail(last_os_error_text());
    if (length < size) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (size >= kLongestPath) return fail(os_error_text(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(size * 2);
  }
}

std::string display_path(const std::filesystem::path& path) {
  std::wstring text = path.native();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  return utf8_from_wide(text);
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(wide_from_utf8(text));
}

}  // namespace zelvoro::platform
