#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_context.h"
#include "core/platform/process.h"
#include "core/result.h"

namespace zelvoro {

// The supervisor state that the command handlers, the tray, the start task, the exit monitor
// and the stop routine share. Every field lives in a shared allocation and a copy of the record
// reaches the same state: a background thread keeps its own copy, so nothing it touches can
// end before it does. `pid` and `child` each have their own lock, never held together and never
// across a process creation, a wait, a sleep or an event.
struct ServerProcess {
  // The registered server: its id together with the process handle taken at launch, so that
  // a stop can never reach another process that later got the same id.
  struct PidSlot {
    std::mutex lock;
    std::optional<platform::ProcessRef> pid;

    void set(platform::ProcessRef process);
    std::optional<platform::ProcessRef> get();
  };

  // Holds a launched process only while the launch hands it over to its exit monitor.
  struct ChildSlot {
    std::mutex lock;
    std::optional<platform::ChildProcess> child;

    void store(platform::ChildProcess process);
    std::optional<platform::ChildProcess> take();
  };

  std::shared_ptr<PidSlot> pid = std::make_shared<PidSlot>();
  std::shared_ptr<std::atomic<bool>> is_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ChildSlot> child = std::make_shared<ChildSlot>();
  // Set while a start procedure is under way. `is_running` turns true only at the end of a
  // launch, so without this two quick starts would both launch a server.
  std::shared_ptr<std::atomic<bool>> start_under_way = std::make_shared<std::atomic<bool>>(false);

  // Ends the registered server by its id: a polite request, two seconds, an existence check and
  // a forced end. "Server is not running" or "No PID stored for running server" when there is
  // nothing to end.
  Status stop(const AppContext& app) const;
};

// Marks `process` as no longer running: clears `is_running`, then empties `pid`, but only while
// `pid` still names that process. The exit monitor and the stop routine of an old server both
// end here, and either may come late: by then a new server may be registered, which they must
// leave alone. Says whether the record was changed.
bool unregister_server(ServerProcess::PidSlot& pid, std::atomic<bool>& is_running,
                       const platform::ProcessRef& process);

}  // namespace zelvoro
