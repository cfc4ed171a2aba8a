/*
 * Collects what a server launch prints and how it ends, and makes the crash text from it. observe
 * stores each line in a ring of recent lines and, until the server listens, also reads GPU facts,
 * choices and the start stage from it. The state is guarded by lock_ and the accessors return
 * copies, so output can arrive on one thread while another asks.
 */
#include "core/diagnosis/launch_facts.h"

#include "core/server/exit_code.h"

namespace zelvoro {
namespace {

bool reports_error(std::string_view line) {
  // The level letter of 2026 servers ("0.00.143.410 E gguf_init_from_file: ..."), and the words
  // of older ones and of messages printed before logging starts.
  return line.find(" E ") != std::string_view::npos ||
         line.find("error") != std::string_view::npos ||
         line.find("failed") != std::string_view::npos;
}

// At most the longest kept length, never cutting a UTF-8 sequence in two: the lines end up in
// JSON events, which must stay valid text.
std::string_view kept_part(std::string_view line) {
  if (line.size() <= LaunchFacts::kLongestKeptLine) return line;
  // The byte at this position is the first one left out. While it continues a character, the cut
  // moves back to that character's first byte, so the whole character is dropped.
  std::size_t end = LaunchFacts::kLongestKeptLine;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end);
}

}  // namespace

LaunchFacts::LaunchFacts(StageChanged on_stage) : on_stage_(std::move(on_stage)) {}

void LaunchFacts::observe(std::string_view line) {
  std::optional<StartStage> moved_to;
  {
    std::lock_guard guard(lock_);
    tail_[next_].assign(kept_part(line));
    next_ = (next_ + 1) % kKeptLines;
    if (kept_ < kKeptLines) ++kept_;
    // What the start-up says is over once the server listens; later lines are only kept.
    if (stage_ != StartStage::kListening) {
      read_gpu_line(line, gpu_);
      read_choice_line(line, choices_);
      // A stage counts only when it is later than the one reached, which relies on the order of
      // the StartStage values; repeated or earlier stages are not reported.
      if (auto stage = stage_in(line); stage && (!stage_ || *stage > *stage_)) {
        stage_ = stage;
        moved_to = stage;
      }
    }
  }
  // Called after lock_ is released, so that the callback can use the accessors without a deadlock.
  if (moved_to && on_stage_) on_stage_(*moved_to);
}

void LaunchFacts::stream_opened() {
  // A stream has to be counted before anyone waits, or wait_for_streams finds none open and
  // returns at once.
  std::lock_guard guard(lock_);
  ++open_streams_;
}

void LaunchFacts::stream_ended() {
  std::lock_guard guard(lock_);
  --open_streams_;
  streams_changed_.notify_all();
}

bool LaunchFacts::wait_for_streams(std::chrono::steady_clock::time_point until) const {
  std::unique_lock guard(lock_);
  // True once no stream is open, false if the time runs out first.
  return streams_changed_.wait_until(guard, until, [&] { return open_streams_ <= 0; });
}

void LaunchFacts::set_exit_code(std::uint32_t code) {
  std::lock_guard guard(lock_);
  exit_code_ = code;
}

std::optional<std::uint32_t> LaunchFacts::exit_code() const {
  std::lock_guard guard(lock_);
  return exit_code_;
}

ServerChoices LaunchFacts::choices() const {
  std::lock_guard guard(lock_);
  return choices_;
}

GpuReport LaunchFacts::gpu() const {
  std::lock_guard guard(lock_);
  return gpu_;
}

std::optional<FailureCause> LaunchFacts::failure_cause() const {
  std::lock_guard guard(lock_);
  // The oldest kept line. With 10 slots, next_ at 3 and 3 lines kept, this is (3 + 10 - 3) % 10 =
  // 0; adding the size first keeps the unsigned value from wrapping. Going from the oldest on, the
  // earliest cause wins.
  std::size_t first = (next_ + kKeptLines - kept_) % kKeptLines;
  for (std::size_t i = 0; i < kept_; ++i) {
    if (auto cause = failure_cause_in(tail_[(first + i) % kKeptLines])) return cause;
  }
  return std::nullopt;
}

std::vector<std::string> LaunchFacts::last_error_lines(std::size_t count) const {
  std::lock_guard guard(lock_);
  std::vector<std::string> found;
  // Walks from the newest line back and inserts at the front, so the last errors come out in the
  // order they were printed.
  for (std::size_t i = 1; i <= kept_ && found.size() < count; ++i) {
    const auto& line = tail_[(next_ + kKeptLines - i) % kKeptLines];
    if (reports_error(line)) found.insert(found.begin(), line);
  }
  return found;
}

std::string crash_report(std::uint32_t exit_code, const LaunchFacts* facts) {
  std::string text = "llama-server 异常退出\n退出码: " + describe_exit_code(exit_code);
  if (facts) {
    // A known cause brings its own advice, so the general hint and the error lines are left out.
    // facts may be null, which leaves the exit code and the hint.
    if (auto cause = facts->failure_cause()) return text + "\n" + explain_failure(*cause);
  }
  text += "\n请检查模型兼容性或切换到 CPU 模式。";
  if (facts) {
    auto lines = facts->last_error_lines(3);
    if (!lines.empty()) {
      text += "\n服务器最后的错误输出:";
      for (const auto& line : lines) text += "\n" + line;
    }
  }
  return text;
}

}  // namespace zelvoro
