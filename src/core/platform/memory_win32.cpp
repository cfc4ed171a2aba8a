#include <windows.h>

#include "core/platform/memory.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {

Result<MemoryStatus> system_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return fail(last_os_error_text());
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
}

// The Windows heap gives large freed blocks back to the system by itself.
void return_freed_memory() {}

}  // namespace zelvoro::platform
