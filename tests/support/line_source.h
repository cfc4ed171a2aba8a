#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/platform/process.h"

namespace zelvoro::testing {

// Lines a child prints on one of its pipes, read as they come.
class LineSource {
 public:
  explicit LineSource(platform::PipeReader pipe) : pipe_(std::move(pipe)) {}

  // The next line without its line end; nothing once the stream has ended.
  std::optional<std::string> next() {
    for (;;) {
      if (std::size_t newline = pending_.find('\n'); newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      char buffer[512];
      auto count = pipe_.read_some(buffer, sizeof buffer);
      if (!count || *count == 0) {
        if (pending_.empty()) return std::nullopt;
        return std::exchange(pending_, {});
      }
      pending_.append(buffer, *count);
    }
  }

  // The next line that contains `part`, or "" when the stream ends first.
  std::string next_containing(const std::string& part) {
    while (auto line = next()) {
      if (line->find(part) != std::string::npos) return *line;
    }
    return "";
  }

  // The next line that starts with `prefix`, or "" when the stream ends first.
  std::string next_starting_with(const std::string& prefix) {
    while (auto line = next()) {
      if (line->starts_with(prefix)) return *line;
    }
    return "";
  }

 private:
  platform::PipeReader pipe_;
  std::string pending_;
};

}  // namespace zelvoro::testing
