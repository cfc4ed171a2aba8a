#include "core/webui/request_head.h"

#include <algorithm>

namespace zelvoro::webui {

void RequestHeadReader::append(std::string_view bytes) {
  if (complete_ || full()) return;
  std::size_t taken = std::min(bytes.size(), limit_ - kept_.size());
  kept_.append(bytes.substr(0, taken));
  // Searching only the new bytes (and the two before them, which may start the blank line)
  // keeps a head sent one byte at a time from costing quadratic time.
  for (std::size_t at = searched_; at < kept_.size(); ++at) {
    if (kept_[at] != '\n') continue;
    std::size_t next = at + 1;
    if (next < kept_.size() && kept_[next] == '\r') ++next;
    if (next < kept_.size() && kept_[next] == '\n') {
      rest_ = kept_.substr(next + 1);
      rest_.append(bytes.substr(taken));
      kept_.resize(next + 1);
      complete_ = true;
      return;
    }
    if (next >= kept_.size()) {
      searched_ = at;
      return;
    }
  }
  searched_ = kept_.size();
}

}  // namespace zelvoro::webui
