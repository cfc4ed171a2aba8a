#pragma once

#include <string>

namespace zelvoro::platform {

// "<the system's message> (os error <code>)", the form in which every quoted system error
// reaches a user. The code is errno on POSIX and a Win32 or Winsock error code on Windows.
std::string os_error_text(int code);

// os_error_text for the calling thread's last error (errno, or GetLastError on Windows).
std::string last_os_error_text();

// os_error_text for the last socket error (errno, or WSAGetLastError on Windows).
std::string last_socket_error_text();

}  // namespace zelvoro::platform
