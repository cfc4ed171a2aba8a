#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/thread_priority.h"

namespace zelvoro::platform {

void lower_this_thread_priority() {
#if defined(__linux__)
  // Linux keeps a nice value per thread, addressed by the thread's id.
  constexpr int kSteps = 5;
  id_t thread = static_cast<id_t>(gettid());
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return;
  // A thread that cannot be lowered (a limit, a sandbox) just runs as before.
  (void)setpriority(PRIO_PROCESS, thread, nice + kSteps);
#endif
}

}  // namespace zelvoro::platform
