/*
 * Splits a byte stream into lines and lines into events. Feeding gathers one line at a time, and
 * each line end hands it on to be read as a field or, when blank, to close the event. The state
 * lives in members, so a piece may end anywhere, even between "\r" and "\n".
 */
#include "core/router/event_stream.h"

namespace zelvoro {

void EventStreamReader::feed(std::string_view bytes,
                             const std::function<void(const StreamEvent&)>& on_event) {
  for (char character : bytes) {
    if (character == '\n' && after_carriage_) {
      after_carriage_ = false;
      continue;
    }
    after_carriage_ = character == '\r';
    if (character == '\n' || character == '\r') {
      end_line(on_event);
      continue;
    }
    line_started_ = true;
    if (oversized_) continue;
    // Line, data and type count together, so many short lines reach the limit as surely as one
    // long line.
    if (line_.size() + data_.size() + type_.size() >= max_event_bytes_) {
      oversized_ = true;
      line_.clear();
      data_.clear();
      continue;
    }
    line_.push_back(character);
  }
}

void EventStreamReader::end_line(const std::function<void(const StreamEvent&)>& on_event) {
  // An oversized line leaves line_ empty, so blankness is judged by line_started_ instead.
  bool blank = !line_started_;
  line_started_ = false;
  if (blank) {
    if (has_data_ && !oversized_) {
      StreamEvent event{type_.empty() ? "message" : type_, std::move(data_)};
      on_event(event);
    }
    type_.clear();
    data_.clear();
    has_data_ = false;
    oversized_ = false;
    return;
  }
  if (oversized_) return;

  std::string_view line = line_;
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "data") {
    // Tested by flag, not by length: an empty first data line still earns its "\n".
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    type_.assign(value);
  }
  line_.clear();
}

}  // namespace zelvoro
