#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvoro::webui {

// Collects a request head as it arrives, in pieces of any size, up to its blank line. Lines may
// end with CR LF or a bare LF; an empty first line does not end the head (it reads as a request
// line without words). At most `limit` bytes are kept: a head that reaches the limit without a
// blank line is cut there.
class RequestHeadReader {
 public:
  explicit RequestHeadReader(std::size_t limit) : limit_(limit) {}

  // Takes bytes that arrived. Bytes past the blank line are kept apart (rest); bytes past the
  // limit before it are dropped, and so is anything appended once the head is complete.
  void append(std::string_view bytes);

  // The blank line has arrived.
  bool complete() const { return complete_; }
  // The limit was reached before the blank line.
  bool full() const { return !complete_ && kept_.size() >= limit_; }
  // The head up to and including its blank line; before that, everything kept so far.
  std::string_view head() const { return kept_; }
  // The bytes that came after the blank line with the head: the start of a body.
  std::string_view rest() const { return rest_; }

 private:
  std::size_t limit_;
  std::string kept_;
  std::string rest_;
  // Where the search for the blank line goes on: everything before it has been looked at.
  std::size_t searched_ = 0;
  bool complete_ = false;
};

}  // namespace zelvoro::webui
