#include "core/server/output_pump.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "core/platform/program_text.h"
#include "core/platform/thread_priority.h"
#include "core/server/background_thread.h"
#include "core/text/utf8.h"

namespace zelvoro {
namespace {

constexpr std::size_t kBufferSize = 8192;
constexpr std::chrono::milliseconds kFailureBackoff{20};

// Splits a byte stream into lines through a fixed-size buffer. A line that lies whole in the
// buffer is handed out where it lies; only a line cut by the buffer's end is copied together.
class LineReader {
 public:
  enum class Outcome { kLine, kEnd, kFailed };

  explicit LineReader(const ReadSome& read_some) : read_some_(read_some) {}

  // The next line with its "\n" (the last one may lack it), valid until the next call. On a
  // read failure the bytes of the line read so far are lost.
  Outcome next(std::string_view& line) {
    carried_.clear();
    for (;;) {
      if (begin_ == end_) {
        auto count = read_some_(buffer_.data(), buffer_.size());
        if (!count) return Outcome::kFailed;
        if (*count == 0) {
          line = carried_;
          return carried_.empty() ? Outcome::kEnd : Outcome::kLine;
        }
        begin_ = 0;
        end_ = *count;
      }
      std::string_view available(buffer_.data() + begin_, end_ - begin_);
      std::size_t newline = available.find('\n');
      if (newline != std::string_view::npos) {
        begin_ += newline + 1;
        if (carried_.empty()) {
          line = available.substr(0, newline + 1);
        } else {
          carried_.append(available.substr(0, newline + 1));
          line = carried_;
        }
        return Outcome::kLine;
      }
      carried_.append(available);
      begin_ = end_;
    }
  }

 private:
  const ReadSome& read_some_;
  std::vector<char> buffer_ = std::vector<char>(kBufferSize);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string carried_;
};

std::string_view without_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// What one reader keeps from line to line, so that a line costs no allocation.
struct Forwarder {
  const ReaderSetup& setup;
  std::string log_text;
  std::string decoded;
  std::string shown;

  void line(std::string_view bytes) {
    std::string_view text = without_line_end(bytes);
    if (!is_valid_utf8(text)) {
      // A Windows server writes paths in the system's code page; the line is shown as
      // well as it can be rather than lost, since it may be the one that explains a failure.
      decoded = platform::text_from_program_output(text);
      text = decoded;
    }
    bool own = true;
    if (setup.reading) {
      shown.clear();
      own = setup.reading->read(setup.stream, text, shown);
    }
    if (!shown.empty()) {
      setup.app.log(shown);
    } else if (setup.stream == OutputStream::kStandardError) {
      log_text.assign("[stderr] ");
      log_text.append(text);
      setup.app.log(log_text);
    } else {
      setup.app.log(text);
    }
    if (!own) return;
    // Before readiness: the announcement reads what the lines up to it told.
    if (setup.facts) setup.facts->observe(text);
    check_ready_markers(text, *setup.readiness, setup.app, setup.backend);
    if (setup.startup_lines) {
      std::lock_guard guard(setup.startup_lines->lock);
      if (!setup.startup_lines->closed) setup.startup_lines->lines.emplace_back(text);
    }
  }
};

}  // namespace

void pump_lines(const ReadSome& read_some, const ReaderSetup& setup) {
  LineReader reader(read_some);
  Forwarder forward{setup, {}, {}, {}};
  std::string_view bytes;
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
        forward.line(bytes);
        continue;
    }
  }
}

void start_reader(platform::PipeReader pipe, ReaderSetup setup) {
  if (setup.facts) setup.facts->stream_opened();
  run_detached([pipe = std::move(pipe), setup = std::move(setup)]() mutable {
    platform::lower_this_thread_priority();
    pump_lines([&pipe](char* buffer, std::size_t size) { return pipe.read_some(buffer, size); },
               setup);
    pipe.close();
    if (setup.facts) setup.facts->stream_ended();
  });
}

}  // namespace zelvoro
