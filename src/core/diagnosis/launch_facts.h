#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnosis/failure_cause.h"
#include "core/diagnosis/gpu_report.h"
#include "core/diagnosis/server_choices.h"
#include "core/diagnosis/start_stage.h"

namespace zelvoro {

// What one launched server has told about itself, gathered from its output by its readers and
// read by the start, the readiness announcement and the exit monitor. It keeps the last lines
// only, so a server that runs for days costs no more than one that has just started.
class LaunchFacts {
 public:
  // Runs on a reader's thread, outside every lock here, each time the start moves on.
  using StageChanged = std::function<void(StartStage)>;

  static constexpr std::size_t kKeptLines = 40;
  static constexpr std::size_t kLongestKeptLine = 1000;

  explicit LaunchFacts(StageChanged on_stage = {});

  // One line of either stream, already valid UTF-8, without its line end.
  void observe(std::string_view line);

  // The readers announce themselves before they start and say when their stream has ended,
  // so that the exit monitor can wait for the last lines a server wrote before it judges.
  void stream_opened();
  void stream_ended();
  // True once every stream has ended; false when `until` came first.
  bool wait_for_streams(std::chrono::steady_clock::time_point until) const;

  void set_exit_code(std::uint32_t code);
  std::optional<std::uint32_t> exit_code() const;

  GpuReport gpu() const;
  ServerChoices choices() const;
  // The earliest recognised cause among the kept lines: the first complaint is the root one,
  // what follows is the server giving up because of it.
  std::optional<FailureCause> failure_cause() const;
  // The last `count` kept lines that report an error, oldest first.
  std::vector<std::string> last_error_lines(std::size_t count) const;

 private:
  StageChanged on_stage_;
  mutable std::mutex lock_;
  mutable std::condition_variable streams_changed_;
  int open_streams_ = 0;
  std::vector<std::string> tail_ = std::vector<std::string>(kKeptLines);
  std::size_t next_ = 0;  // where the next line goes in the ring
  std::size_t kept_ = 0;
  std::optional<StartStage> stage_;
  GpuReport gpu_;
  ServerChoices choices_;
  std::optional<std::uint32_t> exit_code_;
};

// The three or more lines of "crash-event": what ended, the exit code and its meaning, and the
// explanation of a recognised cause; without one, the general advice and the server's last
// error lines.
std::string crash_report(std::uint32_t exit_code, const LaunchFacts* facts);

}  // namespace zelvoro
