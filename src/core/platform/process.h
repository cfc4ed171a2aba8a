#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zelvoro::platform {

// What executables are called here: "" on POSIX, ".exe" on Windows.
#ifdef _WIN32
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr std::string_view kExecutableSuffix = "";
#endif

// The read end of a child's output pipe. Closed when destroyed; never inherited by a child.
class PipeReader {
 public:
  using Native = std::intptr_t;
  static constexpr Native kInvalid = -1;

  PipeReader() = default;
  explicit PipeReader(Native native) : native_(native) {}
  PipeReader(PipeReader&& other) noexcept : native_(other.release()) {}
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { close(); }

  bool valid() const { return native_ != kInvalid; }
  void close();

  // Reads what is there, at most `size` bytes, waiting for at least one; 0 means the writer
  // has gone (end of the stream).
  Result<std::size_t> read_some(char* buffer, std::size_t size);

 private:
  Native release();
  Native native_ = kInvalid;
};

// The system's hold on one process (POSIX: a process descriptor; Windows: the process and
// primary-thread handles), defined per platform. While any holder keeps it, the process it
// names cannot be confused with a later process that gets the same id.
class ProcessHandle;

// What a process started with SpawnOptions::contain_descendants starts in turn (a router's model
// servers) is held here (POSIX: its process group and a guard process; Windows: a job object of
// its own). Destroying the hold ends whatever is still running in it.
class DescendantHold;

// How the stop routine reaches a server by its id. It carries the handle taken at launch, so
// the stop steps below act on that very process even after its id has been freed and reused.
class ProcessRef {
 public:
  ProcessRef(std::uint32_t id, std::shared_ptr<ProcessHandle> handle)
      : id_(id), handle_(std::move(handle)) {}
  std::uint32_t id() const { return id_; }
  const std::shared_ptr<ProcessHandle>& handle() const { return handle_; }

 private:
  std::uint32_t id_;
  std::shared_ptr<ProcessHandle> handle_;
};

// A launched child process. Move-only: exactly one party owns it at a time (the launch, then
// its exit monitor).
class ChildProcess {
 public:
  ChildProcess(std::uint32_t id, std::shared_ptr<ProcessHandle> handle, PipeReader out,
               PipeReader err, std::shared_ptr<DescendantHold> descendants = nullptr);
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() = default;

  std::uint32_t id() const { return id_; }
  ProcessRef ref() const { return ProcessRef(id_, handle_); }

  // The pipe ends, each handed out once (to its reader thread).
  std::optional<PipeReader> take_stdout();
  std::optional<PipeReader> take_stderr();

  // The exit code if the process has ended, nothing while it runs, or the system's error text
  // when the question cannot be answered. Does not wait.
  Result<std::optional<std::uint32_t>> try_wait();

  // Waits without a time limit and gives the exit code. A process ended by signal N on POSIX
  // reports 128 + N.
  Result<std::uint32_t> wait();

  // Ends the process at once (Windows: exit code 1; POSIX: SIGKILL).
  Status terminate();

  // For a process that has ended: ends at once what it started and left running (only for a
  // launch that contains its descendants) and says how many processes that were. Later calls
  // find none.
  std::size_t end_descendants();

  // Releases the process handle(s) and any pipe ends still held here; what the process started
  // and is still running is ended with it.
  void close();

 private:
  std::uint32_t id_;
  std::shared_ptr<ProcessHandle> handle_;
  std::optional<PipeReader> stdout_;
  std::optional<PipeReader> stderr_;
  std::optional<std::uint32_t> exit_code_;  // once collected, asked again without the system
  std::shared_ptr<DescendantHold> descendants_;
};

struct SpawnOptions {
  // Everything the process starts, and what those start, ends with it as the process itself
  // ends with this program, however this program ends. Without it only the process itself is
  // covered (POSIX: a process that has lost its parent is no longer reached).
  bool contain_descendants = false;
  // The process (and what it starts) runs below this program's priority, so that where both
  // want every core, this program's window and its web engine come first. Linux: nice + 5, a
  // smaller share of the processor rather than none; elsewhere it runs as this program does,
  // since Windows' lower priority classes yield strictly to any busy program.
  bool below_this_program = false;
};

// Starts `program` with `arguments` (no shell involved: each reaches the program as one
// argument), standard input from the null device and standard output and error to pipes,
// without a console window and in a session of its own. Only the three standard streams reach
// the child. The child ends when this program ends, however it ends (POSIX: the parent-death
// signal SIGKILL; Windows: a job object that kills its processes when its last handle closes).
// On Windows it gets a console of its own, without a window, so that the polite end request
// can reach it. The error is the system's text.
Result<ChildProcess> spawn_process(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments,
                                   const SpawnOptions& options = {});

// The polite end request: SIGTERM on POSIX; on Windows Ctrl+C on the process's own console,
// which is what a console program such as llama-server handles. Whether it arrives or not is
// the caller's to find out (wait_for_process_end); failures are ignored by design.
void request_process_end(const ProcessRef& process);
// Ends the process at once (SIGKILL; Windows: TerminateProcess with exit code 1). Ignores
// failures: a process that is already gone needs no ending.
void force_process_end(const ProcessRef& process);
// Waits at most `timeout` for the process to end; true once it has ended (a child that has
// ended but is not yet waited for counts as ended).
bool wait_for_process_end(const ProcessRef& process, std::chrono::milliseconds timeout);

// A text that tells this process apart from any other that has had or will have its id: the
// boot and the start time on Linux, the creation time on Windows. The error is the system's
// text.
Result<std::string> process_start_marker(const ProcessRef& process);
// The running process with that id, but only while it is the one `start_marker` was taken
// from: nothing when no process has the id, the process there started at another time (the
// id was reused), or it has ended. The hold returned keeps the id from being reused.
std::optional<ProcessRef> open_process(std::uint32_t id, const std::string& start_marker);

// The file the process was started from. On Linux a file replaced since (a rebuilt server)
// still gives its name. The error is the system's text (another user's process is not shown).
Result<std::filesystem::path> process_executable(const ProcessRef& process);

// A platform name for an exit code, when it has one: on POSIX the signal of a process that was
// ended by signal N and reported 128 + N (139 → "SIGSEGV"); nothing on Windows.
std::optional<std::string> exit_code_signal_name(std::uint32_t code);

}  // namespace zelvoro::platform
