#include <windows.h>

#include "core/platform/thread_priority.h"

namespace zelvoro::platform {

void lower_this_thread_priority() {
  // A thread that cannot be lowered just runs as before.
  (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace zelvoro::platform
