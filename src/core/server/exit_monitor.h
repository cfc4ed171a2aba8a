#pragma once

#include <atomic>
#include <memory>

#include "core/app_context.h"
#include "core/platform/process.h"
#include "core/server/server_process.h"

namespace zelvoro {

// The record fields an exit monitor keeps alive for itself: it never touches `child`.
struct ExitMonitorShares {
  std::shared_ptr<std::atomic<bool>> is_running;
  std::shared_ptr<ServerProcess::PidSlot> pid;
  std::shared_ptr<std::atomic<bool>> stop_requested;
};

// Waits for `child` to end, unregisters it and tells the page: "stopped" for an exit that was
// asked for or a clean one, "error" and a crash report for any other code, "error" when the
// wait fails. Runs on the calling thread and closes the process at the end.
void monitor_exit(platform::ChildProcess& child, const ExitMonitorShares& shares,
                  const AppContext& app);

// Moves `child` to a detached thread that runs monitor_exit.
void start_exit_monitor(platform::ChildProcess child, ExitMonitorShares shares, AppContext app);

// The three-line message of "crash-event" for an exit code.
std::string crash_message(std::uint32_t exit_code);

}  // namespace zelvoro
