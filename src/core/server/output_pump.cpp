#include "core/server/output_pump.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "core/server/background_thread.h"
#include "core/text/utf8.h"

namespace zelvoro {
namespace {

constexpr std::size_t kBufferSize = 8192;
constexpr std::chrono::milliseconds kFailureBackoff{20};

// Splits a byte stream into lines through a fixed-size buffer.
class LineReader {
 public:
  enum class Outcome { kLine, kEnd, kFailed };

  explicit LineReader(const ReadSome& read_some) : read_some_(read_some) {}

  // The next line with its "\n" (the last one may lack it). On a read failure the bytes of
  // the line read so far are lost.
  Outcome next(std::string& line) {
    line.clear();
    for (;;) {
      if (begin_ == end_) {
        auto count = read_some_(buffer_.data(), buffer_.size());
        if (!count) return Outcome::kFailed;
        if (*count == 0) return line.empty() ? Outcome::kEnd : Outcome::kLine;
        begin_ = 0;
        end_ = *count;
      }
      std::string_view available(buffer_.data() + begin_, end_ - begin_);
      std::size_t newline = available.find('\n');
      if (newline != std::string_view::npos) {
        line.append(available.substr(0, newline + 1));
        begin_ += newline + 1;
        return Outcome::kLine;
      }
      line.append(available);
      begin_ = end_;
    }
  }

 private:
  const ReadSome& read_some_;
  std::vector<char> buffer_ = std::vector<char>(kBufferSize);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

void forward_line(std::string_view line, const ReaderSetup& setup) {
  if (setup.stream == OutputStream::kStandardError) {
    setup.app.log("[stderr] " + std::string(line));
  } else {
    setup.app.log(line);
  }
  check_ready_markers(line, *setup.readiness, setup.app, setup.backend);
  if (setup.startup_lines) {
    std::lock_guard guard(setup.startup_lines->lock);
    if (!setup.startup_lines->closed) setup.startup_lines->lines.emplace_back(line);
  }
}

}  // namespace

void pump_lines(const ReadSome& read_some, const ReaderSetup& setup) {
  LineReader reader(read_some);
  std::string bytes;
  int failures_in_a_row = 0;
  for (;;) {
    switch (reader.next(bytes)) {
      case LineReader::Outcome::kEnd:
        return;
      case LineReader::Outcome::kFailed:
        if (++failures_in_a_row >= kReadFailuresBeforeGivingUp) return;
        std::this_thread::sleep_for(kFailureBackoff * failures_in_a_row);
        continue;
      case LineReader::Outcome::kLine:
        failures_in_a_row = 0;
        // A line in a legacy code page cannot travel as a JSON string; it is dropped.
        if (is_valid_utf8(bytes)) forward_line(without_line_end(bytes), setup);
        continue;
    }
  }
}

void start_reader(platform::PipeReader pipe, ReaderSetup setup) {
  run_detached([pipe = std::move(pipe), setup = std::move(setup)]() mutable {
    pump_lines([&pipe](char* buffer, std::size_t size) { return pipe.read_some(buffer, size); },
               setup);
  });
}

}  // namespace zelvoro
