#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.h"
#include "core/diagnosis/launch_facts.h"
#include "core/platform/process.h"
#include "core/result.h"
#include "core/server/readiness.h"

namespace zelvoro {

// The standard-error lines of a Vulkan attempt, shared between its reader and the start-up
// check. Once the check has ended it is closed and keeps nothing more, so a long-running
// server does not grow it without end.
struct StartupLines {
  std::mutex lock;
  std::vector<std::string> lines;
  bool closed = false;
};

enum class OutputStream { kStandardError, kStandardOutput };

// How one shape of server has its lines read, where they are not all its own: a router passes
// on its model servers' lines among its own.
class LineReading {
 public:
  virtual ~LineReading() = default;
  // Whether `text` is the launched process's own line, for its facts, its readiness and the
  // start-up watch. `shown` may receive the whole text to log instead (no prefix is added).
  virtual bool read(OutputStream stream, std::string_view text, std::string& shown) = 0;
};

// What one reader needs besides its pipe.
struct ReaderSetup {
  OutputStream stream = OutputStream::kStandardError;
  std::string backend;
  std::shared_ptr<ReadinessFlags> readiness;
  AppContext app;
  std::shared_ptr<StartupLines> startup_lines;  // the buffered standard-error reader only
  // What the launch's lines tell about it; start_reader opens and ends a stream in it.
  std::shared_ptr<LaunchFacts> facts;
  // Empty: every line is the launch's own and logged as it is.
  std::shared_ptr<LineReading> reading = nullptr;
};

// Reads up to `size` bytes into `buffer`: the count, 0 at the end of the stream, or an error.
using ReadSome = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Reads lines until the stream ends and forwards each: "log-event" (with "[stderr] " before
// standard-error lines), the readiness check, and the start-up buffer when there is one.
// A line that is not valid UTF-8 is turned into UTF-8 first (platform::text_from_program_output).
// A line cut by a read failure is dropped, and after a few failures in a row the stream is
// given up rather than retried without end.
void pump_lines(const ReadSome& read_some, const ReaderSetup& setup);

// Runs pump_lines over `pipe` on a detached thread that owns the pipe and closes it at the end;
// the stream is opened in the setup's facts at once and ended there when the pipe is done.
void start_reader(platform::PipeReader pipe, ReaderSetup setup);

// How many read failures in a row a reader accepts before it gives the stream up.
inline constexpr int kReadFailuresBeforeGivingUp = 5;

}  // namespace zelvoro
