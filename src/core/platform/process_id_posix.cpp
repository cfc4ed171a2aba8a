#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/platform/process_id.h"

namespace zelvoro::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_id_in_use(std::uint32_t id) {
  // Signal 0 only asks; EPERM means the process is there but not ours.
  if (id == 0 || id > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

}  // namespace zelvoro::platform
