#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvoro {

// How many log lines the page keeps (logBuffer.ts, LOG_LIMIT): more lines than that in one
// batch could never all be shown.
inline constexpr std::size_t kPageLogLines = 1000;

// The events waiting for the page, in the order they were emitted, holding at most `kept_lines`
// log lines however fast they come. When more lines wait, the oldest waiting ones are only
// counted, and the batch carries the count where they stood ("log-skipped", N). A line is
// skipped only when `kept_lines` later lines wait behind it, so the page, which keeps no more
// than that, still ends with exactly the lines it would have shown, and its line count stays
// right. Lines are copied into reused slots: a steady flood allocates nothing here.
//
// Not synchronised: the owner holds its own lock around every call.
class PageEventQueue {
 public:
  explicit PageEventQueue(std::size_t kept_lines = kPageLogLines);

  // `line` must be UTF-8 text (invalid bytes are replaced when the batch is written).
  void push_log(std::string_view line);
  // Any other event, its payload already JSON text.
  void push(std::string_view event, std::string payload_json);

  bool empty() const { return lines_ == 0 && others_.empty(); }
  // Lines waiting, kept or counted.
  std::uint64_t waiting_lines() const { return lines_; }
  bool holds_other_events() const { return !others_.empty(); }

  // Everything waiting as the page's batch, a JSON array of {"event":…,"payload":…}, and the
  // queue emptied.
  std::string take_batch();

 private:
  struct Other {
    std::uint64_t after_lines;  // how many of the waiting lines came before it
    std::string event;
    std::string payload_json;
  };

  std::size_t kept_lines_;
  std::vector<std::string> slots_;  // line i lives in slots_[i % kept_lines_]
  std::size_t next_slot_ = 0;       // the slot of the next line
  std::uint64_t lines_ = 0;         // lines waiting, counted or kept
  std::vector<Other> others_;
};

}  // namespace zelvoro
