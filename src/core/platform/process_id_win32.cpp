#include <windows.h>

#include "core/platform/process_id.h"

namespace zelvoro::platform {

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

bool process_id_in_use(std::uint32_t id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  // A handle can still be had to a process that has ended while someone holds it open.
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace zelvoro::platform
