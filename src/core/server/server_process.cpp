/*
 * Keeps one shared record of the server's status and its registered process, and settles under a
 * single mutex the races between a start, its watch, an exit and a stop. A start goes through
 * claim_start, register_launch and, when watched, hand_over, with end_start closing a failure; a
 * stop goes through begin_stop, the waits and finish_stop. Callbacks run while the non-recursive
 * mutex is held, so one that called back into a locking method here would deadlock.
 */
#include "core/server/server_process.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/router/model_board.h"

namespace zelvoro {

std::string_view status_text(ServerStatus status) {
  switch (status) {
    case ServerStatus::kStarting:
      return "starting";
    case ServerStatus::kRunning:
      return "running";
    case ServerStatus::kStopping:
      return "stopping";
    case ServerStatus::kStopped:
      break;
  }
  return "stopped";
}

struct ServerProcess::State {
  enum class Phase {
    kWatched,    // the start-up watch decides about it
    kAbandoned,  // the watch gave up on it and is ending it
    kServing,    // handed over: its exit monitor tells its end
  };

  struct Launched {
    LaunchId id;
    platform::ProcessRef process;
    std::string backend;
    Phase phase;
  };

  std::mutex lock;
  // One condition serves waits with different predicates (watch news, stop news, a launch gone,
  // everything gone), so changes are signalled with notify_all: notify_one could wake a waiter
  // whose predicate is still false and leave the right one asleep.
  std::condition_variable changed;
  ServerStatus status = ServerStatus::kStopped;
  // Set by claim_start and cleared by an unwatched register_launch, by hand_over or by a failed
  // end_start. It stays true between two launches of one start, when no server is registered, and
  // so keeps finish_stop from ending too early.
  bool start_under_way = false;
  // Not reset by claim_start, so a late call about an earlier launch cannot match a newer server.
  // The first id given out is 1, which leaves the 0 of a default StopJob meaning no launch.
  LaunchId last_launch = 0;
  std::optional<Launched> server;
  // The exit of a watched process, kept for its watch.
  std::optional<std::pair<LaunchId, std::uint32_t>> watched_exit;
  // Has its own lock; only its handle is kept here.
  const ModelBoard models;
  // A launch that showed its readiness while being stopped, kept for the stop routine.
  std::optional<LaunchId> ready_while_stopping;

  // The caller must hold the lock, since both the presence and the id of the server are read.
  bool is_registered(LaunchId launch) const { return server && server->id == launch; }
};

ServerProcess::ServerProcess() : state_(std::make_shared<State>()) {}

ModelBoard ServerProcess::models() const { return state_->models; }

ServerStatus ServerProcess::status() const {
  std::lock_guard guard(state_->lock);
  return state_->status;
}

std::optional<platform::ProcessRef> ServerProcess::registered() const {
  std::lock_guard guard(state_->lock);
  if (!state_->server) return std::nullopt;
  return state_->server->process;
}

Status ServerProcess::claim_start(const Tell& tell) const {
  std::lock_guard guard(state_->lock);
  switch (state_->status) {
    case ServerStatus::kStarting:
      return fail("Server is already starting");
    case ServerStatus::kRunning:
      return fail("Server is already running");
    case ServerStatus::kStopping:
      return fail("Server is stopping");
    case ServerStatus::kStopped:
      break;
  }
  state_->status = ServerStatus::kStarting;
  state_->start_under_way = true;
  // Leftovers of the previous start are dropped before this one can register a process.
  state_->watched_exit.reset();
  state_->ready_while_stopping.reset();
  tell();
  return {};
}

bool ServerProcess::stopping() const {
  std::lock_guard guard(state_->lock);
  return state_->status == ServerStatus::kStopping;
}

Result<LaunchId> ServerProcess::register_launch(const platform::ProcessRef& process,
                                                const std::string& backend, bool watched,
                                                const Tell& tell) const {
  std::lock_guard guard(state_->lock);
  // A stop that began before the process was registered could not put it in its StopJob, so the
  // refusal leaves it to the caller.
  if (state_->status == ServerStatus::kStopping) return fail(std::string(kStartCancelled));
  LaunchId launch = ++state_->last_launch;
  state_->server = State::Launched{launch, process, backend,
                                   watched ? State::Phase::kWatched : State::Phase::kServing};
  if (!watched) state_->start_under_way = false;
  state_->changed.notify_all();
  tell();
  return launch;
}

void ServerProcess::announce_running(LaunchId launch, const Tell& tell) const {
  std::lock_guard guard(state_->lock);
  // Readiness can arrive late: a launch already replaced, gone or being ended by the watch must
  // not turn the status to "running".
  if (!state_->is_registered(launch) || state_->server->phase == State::Phase::kAbandoned) return;
  if (state_->status == ServerStatus::kStopping) {
    state_->ready_while_stopping = launch;
    state_->changed.notify_all();
    return;
  }
  // When the status is already "running", a repeated announcement ends here and nothing is told
  // twice.
  if (state_->status != ServerStatus::kStarting) return;
  state_->status = ServerStatus::kRunning;
  tell();
}

bool ServerProcess::hand_over(LaunchId launch, const Tell& tell) const {
  std::lock_guard guard(state_->lock);
  if (state_->status == ServerStatus::kStopping || !state_->is_registered(launch)) return false;
  state_->server->phase = State::Phase::kServing;
  state_->start_under_way = false;
  state_->changed.notify_all();
  tell();
  return true;
}

bool ServerProcess::tell_unless_stopping(const Tell& tell) const {
  std::lock_guard guard(state_->lock);
  if (state_->status == ServerStatus::kStopping) return false;
  tell();
  return true;
}

void ServerProcess::end_start(const Status& outcome, const Tell& tell) const {
  // A successful start needs no change: register_launch or hand_over has already cleared
  // start_under_way.
  if (outcome) return;
  std::lock_guard guard(state_->lock);
  state_->start_under_way = false;
  // Signalled before the check for a stop, because finish_stop may be waiting for just this flag.
  state_->changed.notify_all();
  if (state_->status == ServerStatus::kStopping) return;
  state_->status = ServerStatus::kStopped;
  tell();
}

ServerProcess::WatchNews ServerProcess::wait_for_watch_news(
    LaunchId launch, std::chrono::steady_clock::time_point until) const {
  std::unique_lock guard(state_->lock);
  auto news = [&] {
    WatchNews found;
    found.stopping = state_->status == ServerStatus::kStopping;
    if (state_->watched_exit && state_->watched_exit->first == launch) {
      found.exit_code = state_->watched_exit->second;
    }
    return found;
  };
  state_->changed.wait_until(guard, until, [&] {
    WatchNews found = news();
    return found.stopping || found.exit_code.has_value();
  });
  // Read again after the wait, so a timeout gives empty news. Both fields can be set at once, for
  // instance when the process ends and a stop begins before the waiter wakes; the caller chooses
  // which counts first.
  return news();
}

bool ServerProcess::abandon(LaunchId launch) const {
  std::lock_guard guard(state_->lock);
  if (state_->status == ServerStatus::kStopping || !state_->is_registered(launch)) return false;
  // No waiter is signalled, as no wait depends on the phase. From here on announce_running ignores
  // the launch, begin_stop leaves it out of its job, and unregister gives kAbandoned unless a stop
  // has begun.
  state_->server->phase = State::Phase::kAbandoned;
  return true;
}

ExitVerdict ServerProcess::unregister(LaunchId launch, std::optional<std::uint32_t> exit_code,
                                      const TellExit& tell) const {
  std::lock_guard guard(state_->lock);
  ServerStatus before = state_->status;
  // A process that is not registered is one that a stop has already finished with.
  if (!state_->is_registered(launch)) return ExitVerdict::kAskedFor;
  // Copied before the reset, which destroys the entry it is read from.
  State::Phase phase = state_->server->phase;
  state_->server.reset();
  // Woken waiters cannot look until the lock is released on return, so they also see the watched
  // exit and the status set further down.
  state_->changed.notify_all();

  ExitVerdict verdict;
  // A stop outranks the phase: even an abandoned or watched process that ends during a stop gives
  // kAskedFor, and the status stays "stopping" until finish_stop.
  if (before == ServerStatus::kStopping) {
    verdict = ExitVerdict::kAskedFor;
  } else if (phase == State::Phase::kAbandoned) {
    verdict = ExitVerdict::kAbandoned;
  } else if (phase == State::Phase::kWatched) {
    verdict = ExitVerdict::kForTheWatch;
    // The watch waited for a Vulkan process that has ended by itself; a failed wait counts as
    // an exit it reports with code 1, as a terminated process would have.
    state_->watched_exit.emplace(launch, exit_code.value_or(1));
  } else {
    // An empty exit_code does not equal 0u, so a failed wait counts as a crash: 0 gives
    // kCleanExit, while 1 and nothing both give kCrash.
    verdict = exit_code == 0u ? ExitVerdict::kCleanExit : ExitVerdict::kCrash;
  }

  switch (verdict) {
    case ExitVerdict::kForTheWatch:
    case ExitVerdict::kAbandoned:
      // The start goes on (a fallback follows): a page that was told "running" during the
      // watch is told "starting" again.
      if (before == ServerStatus::kRunning) state_->status = ServerStatus::kStarting;
      break;
    case ExitVerdict::kCrash:
    case ExitVerdict::kCleanExit:
      state_->status = ServerStatus::kStopped;
      break;
    case ExitVerdict::kAskedFor:
      break;
  }
  tell(verdict, before);
  return verdict;
}

std::optional<StopJob> ServerProcess::begin_stop(const Tell& tell) const {
  std::lock_guard guard(state_->lock);
  if (state_->status == ServerStatus::kStopped || state_->status == ServerStatus::kStopping) {
    return std::nullopt;
  }
  state_->status = ServerStatus::kStopping;
  state_->changed.notify_all();
  // The job stays without a process when the start has not registered one yet, or when the watch
  // is ending it. The stop then has nothing to end itself, but finish_stop still waits for the
  // start to give up.
  StopJob job;
  // A process the watch is already ending is left to it: the start then ends as cancelled.
  if (state_->server && state_->server->phase != State::Phase::kAbandoned) {
    job.process = state_->server->process;
    job.launch = state_->server->id;
  }
  tell();
  return job;
}

ServerProcess::StopNews ServerProcess::wait_for_stop_news(
    LaunchId launch, std::chrono::steady_clock::time_point until) const {
  std::unique_lock guard(state_->lock);
  auto news = [&] {
    // Gone is tested first, so a launch that got ready and then ended is reported as gone.
    if (!state_->is_registered(launch)) return StopNews::kGone;
    if (state_->ready_while_stopping == launch) return StopNews::kReadyWhileStopping;
    return StopNews::kNothingYet;
  };
  state_->changed.wait_until(guard, until, [&] { return news() != StopNews::kNothingYet; });
  return news();
}

bool ServerProcess::wait_until_gone(
    LaunchId launch, std::optional<std::chrono::steady_clock::time_point> until) const {
  std::unique_lock guard(state_->lock);
  auto gone = [&] { return !state_->is_registered(launch); };
  if (!until) {
    state_->changed.wait(guard, gone);
    return true;
  }
  // Gives the predicate's value at the end: false means the launch was still registered at the
  // deadline.
  return state_->changed.wait_until(guard, *until, gone);
}

void ServerProcess::finish_stop(const Tell& tell) const {
  std::unique_lock guard(state_->lock);
  // Both conditions are needed: an empty server alone could be the gap before a fallback launch,
  // and a finished start alone may have left a server running. The status changes only after both,
  // so claim_start refuses a new start until then.
  state_->changed.wait(guard, [&] { return !state_->server && !state_->start_under_way; });
  state_->status = ServerStatus::kStopped;
  tell();
}

}  // namespace zelvoro
