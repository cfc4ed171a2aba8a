#include <sys/random.h>

#include <cerrno>

#include "core/platform/random.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {

Result<std::string> secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // Without GRND_NONBLOCK a call early in boot waits for the pool instead of failing.
    ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace zelvoro::platform
