#include <windows.h>
#include <winsock2.h>

#include <string>

#include "core/platform/system_error.h"
#include "core/platform/wide_text_win32.h"

namespace zelvoro::platform {
namespace {

// The system's message in the user's language; FormatMessage ends it with ".\r\n", and the
// line break would split a log line in two.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length =
      FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "Unknown error";
  std::wstring_view message(buffer, length);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'\t')) {
    message.remove_suffix(1);
  }
  std::string text = utf8_from_wide(message);
  LocalFree(buffer);
  return text.empty() ? "Unknown error" : text;
}

}  // namespace

std::string os_error_text(int code) {
  return system_message(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

std::string last_socket_error_text() { return os_error_text(WSAGetLastError()); }

}  // namespace zelvoro::platform
