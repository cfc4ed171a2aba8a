#pragma once

#include <cstdint>

#ifdef _WIN32
#include "support/wine.h"  // windows.h, tamed
#else
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zelvoro::testing {

// A test's own hold on a process it did not start itself (a server's server, a launcher's
// server), by id. While held, the id names that process and no later one.
#ifdef _WIN32
class WatchedProcess {
 public:
  explicit WatchedProcess(std::uint32_t pid)
      : handle_(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {}
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;
  ~WatchedProcess() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != nullptr; }
  bool alive() const { return ::WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  void kill() const { ::TerminateProcess(handle_, 1); }
  bool ends_within(int milliseconds) const {
    return ::WaitForSingleObject(handle_, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
  }
  bool ends_within_ten_seconds() const { return ends_within(10000); }

 private:
  HANDLE handle_;
};
#else
class WatchedProcess {
 public:
  explicit WatchedProcess(std::uint32_t pid)
      : descriptor_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;
  ~WatchedProcess() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  bool valid() const { return descriptor_ >= 0; }
  bool alive() const { return wait_readable(0) == 0; }
  void kill() const { ::syscall(SYS_pidfd_send_signal, descriptor_, SIGKILL, nullptr, 0); }
  bool ends_within(int milliseconds) const { return wait_readable(milliseconds) == 1; }
  bool ends_within_ten_seconds() const { return ends_within(10000); }

 private:
  // The descriptor turns readable when the process has ended.
  int wait_readable(int milliseconds) const {
    pollfd entry{descriptor_, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds);
  }
  int descriptor_;
};
#endif

}  // namespace zelvoro::testing
