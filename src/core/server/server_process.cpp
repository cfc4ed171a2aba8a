#include "core/server/server_process.h"

#include <utility>

namespace zelvoro {

void ServerProcess::PidSlot::set(platform::ProcessRef process) {
  std::optional<platform::ProcessRef> previous;
  {
    std::lock_guard guard(lock);
    previous = std::exchange(pid, std::move(process));
  }
}

std::optional<platform::ProcessRef> ServerProcess::PidSlot::get() {
  std::lock_guard guard(lock);
  return pid;
}

void ServerProcess::ChildSlot::store(platform::ChildProcess process) {
  std::optional<platform::ChildProcess> previous;
  {
    std::lock_guard guard(lock);
    previous = std::exchange(child, std::move(process));
  }
  // An object left behind is closed here, outside the lock.
}

std::optional<platform::ChildProcess> ServerProcess::ChildSlot::take() {
  std::lock_guard guard(lock);
  return std::exchange(child, std::nullopt);
}

bool unregister_server(ServerProcess::PidSlot& pid, std::atomic<bool>& is_running,
                       const platform::ProcessRef& process) {
  std::optional<platform::ProcessRef> released;
  {
    std::lock_guard guard(pid.lock);
    if (!pid.pid || pid.pid->id() != process.id() || pid.pid->handle() != process.handle()) {
      return false;
    }
    is_running.exchange(false);
    released = std::exchange(pid.pid, std::nullopt);
  }
  return true;
}

}  // namespace zelvoro
