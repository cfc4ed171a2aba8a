#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zelvoro {

// One server-sent event: its type ("message" unless the stream named one) and its data lines
// joined with "\n".
struct StreamEvent {
  std::string type;
  std::string data;
};

// Reads a server-sent event stream that arrives in pieces cut anywhere, as the event-stream
// format defines it: lines end with "\n", "\r\n" or "\r"; a blank line ends an event; "data"
// lines add to its data, "event" names its type, comments (":") and other fields are skipped;
// an event without data is not dispatched. The stream is outside input: an event that grows
// beyond `max_event_bytes` is dropped whole, so a stream that never ends a line or an event
// costs no more than that.
class EventStreamReader {
 public:
  explicit EventStreamReader(std::size_t max_event_bytes = 1 << 20)
      : max_event_bytes_(max_event_bytes) {}

  void feed(std::string_view bytes, const std::function<void(const StreamEvent&)>& on_event);

 private:
  void end_line(const std::function<void(const StreamEvent&)>& on_event);

  std::size_t max_event_bytes_;
  std::string line_;
  std::string type_;
  std::string data_;
  bool has_data_ = false;
  bool line_started_ = false;    // the line under way has a byte, kept or not
  bool oversized_ = false;       // the event under way is dropped at its end
  bool after_carriage_ = false;  // a "\n" right after "\r" ends no second line
};

}  // namespace zelvoro
