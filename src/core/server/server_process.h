#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/process.h"
#include "core/result.h"

namespace zelvoro {

class ModelBoard;

// Where the server stands, as the page and the tray are told it.
enum class ServerStatus { kStopped, kStarting, kRunning, kStopping };

// The "status-event" payload of a status, which is also the answer of get_status.
std::string_view status_text(ServerStatus status);

// Which launch of the record a party speaks about: every created process gets a new number.
using LaunchId = std::uint64_t;

// How the exit of a launched process is told. It is decided once, under the record's lock, at
// the moment the exit is seen, so that a stop and an exit that race each other tell one story.
enum class ExitVerdict {
  kAskedFor,     // a stop was under way: the stop routine tells it
  kForTheWatch,  // during the Vulkan start-up watch: the watch tells it (and falls back)
  kAbandoned,    // the watch gave up on the process and ended it: nothing to tell
  kCrash,        // a non-zero exit code (or a failed wait) that nobody asked for
  kCleanExit,    // exit code 0 that nobody asked for
};

// What a stop request found: the server to end, if one was registered and not already being
// ended by the start-up watch.
struct StopJob {
  std::optional<platform::ProcessRef> process;
  LaunchId launch = 0;
};

// Runs under the record's lock and only emits events: every status event is emitted in the
// same step as the change it reports, so their order is the order of the changes. Emitters
// only queue events, so nothing waits while the lock is held.
using Tell = std::function<void()>;

// The supervisor state that the commands, the tray, the start task, the readers, the start-up
// watch, the exit monitors and the stop routine share. Copies share one state: a background
// thread keeps its own copy, so nothing it touches can end before it does.
//
// One start at a time: a start is claimed ("starting"), its process is registered from the
// moment it is created, the start hands the server over when it is up (a CPU launch at once,
// a Vulkan launch when its watch passes), and readiness makes it "running". A stop ends
// whatever is there at any of these moments and tells the end itself; without a stop the
// end is told by the last party to leave: a start that fails, or the exit monitor of the
// server it handed over.
class ServerProcess {
 public:
  ServerProcess();

  ServerStatus status() const;
  // The registered server, for the tests and the leftover check.
  std::optional<platform::ProcessRef> registered() const;
  // The models of a router this record runs (library mode); it serves nothing otherwise.
  ModelBoard models() const;

  // --- the start
  // Claims the start and `tell`s "starting"; refused while another start, a server or a stop
  // is there ("Server is already starting", "Server is already running", "Server is
  // stopping"), and then nothing changes.
  Status claim_start(const Tell& tell) const;
  // True once a stop was requested for the start under way.
  bool stopping() const;
  // Registers a process just created by the start and `tell`s it; refused when a stop was
  // requested, and the caller must then end the process itself. `watched` launches stay with
  // the start until hand_over; the others are handed over at once.
  Result<LaunchId> register_launch(const platform::ProcessRef& process, const std::string& backend,
                                   bool watched, const Tell& tell) const;
  // The readiness of `launch`: becomes "running" and `tell`s it, unless the launch is no longer
  // the registered one or a stop is under way (which is then told that the launch got ready
  // after the stop began: see wait_for_stop_news).
  void announce_running(LaunchId launch, const Tell& tell) const;
  // Ends the start of a watched launch that passed its watch and `tell`s it; false when a stop
  // came first or the process has ended meanwhile (then the watch has more to say).
  bool hand_over(LaunchId launch, const Tell& tell) const;
  // For the start's own texts between launches (the fallback): `tell` runs unless a stop is
  // under way; says whether it ran.
  bool tell_unless_stopping(const Tell& tell) const;
  // The start task is done. A failure `tell`s itself (the status is then "stopped") unless a
  // stop is under way, which tells the end instead; a success changes nothing.
  void end_start(const Status& outcome, const Tell& tell) const;

  // --- the Vulkan start-up watch
  struct WatchNews {
    bool stopping = false;
    std::optional<std::uint32_t> exit_code;  // the watched process has ended with this code
  };
  // Waits until `until`, a stop, or the end of the watched `launch`, whichever comes first.
  WatchNews wait_for_watch_news(LaunchId launch, std::chrono::steady_clock::time_point until) const;
  // The watch gives up on `launch` and will end it; false when a stop came first (the stop
  // ends it) or it has ended already.
  bool abandon(LaunchId launch) const;

  // --- the exit monitor
  // `launch` has ended (`exit_code` is nothing when waiting for it failed): unregisters it,
  // decides how the exit is told and `tell`s it under the lock. `status_before` is the status
  // when the exit was seen.
  using TellExit = std::function<void(ExitVerdict verdict, ServerStatus status_before)>;
  ExitVerdict unregister(LaunchId launch, std::optional<std::uint32_t> exit_code,
                         const TellExit& tell) const;

  // --- the stop
  // Starts a stop and `tell`s "stopping"; nothing when there is nothing to stop or a stop is
  // already under way.
  std::optional<StopJob> begin_stop(const Tell& tell) const;
  // Waits until `launch` is no longer registered, or has shown its readiness since the stop
  // began, at most until `until`.
  enum class StopNews { kGone, kReadyWhileStopping, kNothingYet };
  StopNews wait_for_stop_news(LaunchId launch, std::chrono::steady_clock::time_point until) const;
  // Waits until `launch` is no longer registered (its exit has been seen), at most until
  // `until` when given; says whether it is gone.
  bool wait_until_gone(LaunchId launch,
                       std::optional<std::chrono::steady_clock::time_point> until) const;
  // Waits until the start and every process are gone, then the status is "stopped" and
  // `tell` tells the end.
  void finish_stop(const Tell& tell) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The texts of a start that a stop has cancelled; never shown.
inline constexpr std::string_view kStartCancelled = "start cancelled by a stop request";

}  // namespace zelvoro
