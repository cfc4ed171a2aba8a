#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_context.h"
#include "core/result.h"

namespace zelvoro {

// The supervisor state that the command handlers, the tray, the start task, the exit monitor
// and the stop routine share. `pid` and `child` each have their own lock, never held together
// and never across a process creation, a wait, a sleep or an event. The three shared fields
// live in shared allocations so that an exit monitor keeps them alive on its own thread.
//
// (Sketch: the supervisor completes `child` and the stop routine.)
struct ServerProcess {
  struct PidSlot {
    std::mutex lock;
    std::optional<std::uint32_t> pid;
  };

  std::shared_ptr<PidSlot> pid = std::make_shared<PidSlot>();
  std::shared_ptr<std::atomic<bool>> is_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);

  // Ends the registered server by its id: "Server is not running" or
  // "No PID stored for running server" when there is nothing to end.
  Status stop(const AppContext& app);
};

}  // namespace zelvoro
