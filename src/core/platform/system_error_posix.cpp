/*
 * Words an errno value for the user; the last-error functions pass errno on as an argument, before
 * string building could change it.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "core/platform/system_error.h"

namespace zelvoro::platform {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

std::string last_socket_error_text() { return os_error_text(errno); }

}  // namespace zelvoro::platform
