#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "core/platform/process.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {

// A process descriptor. Signals sent through it reach the process it was opened for or
// nobody: once that process is gone they fail, even if its id already names another one.
class ProcessHandle {
 public:
  ProcessHandle(pid_t pid, int descriptor) : pid(pid), descriptor(descriptor) {}
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() { ::close(descriptor); }

  const pid_t pid;
  const int descriptor;
};

namespace {

// What the guard of a launch's process group calls itself, which tells it apart from the
// group's other members.
constexpr char kGuardName[] = "zelvoro-guard";

}  // namespace

// The launch's process group (the server made it with its session) and the write end of the
// pipe its guard reads. The guard is a member of the group: while it lives the group's id
// cannot be given to another group, so ending the group never reaches anyone else.
class DescendantHold {
 public:
  DescendantHold(pid_t group, int guard_pipe) : group_(group), guard_pipe_(guard_pipe) {}
  DescendantHold(const DescendantHold&) = delete;
  DescendantHold& operator=(const DescendantHold&) = delete;
  ~DescendantHold() { release_guard(); }

  std::size_t end_now();

 private:
  // The guard sees the end of its pipe and ends the whole group, itself included.
  void release_guard() {
    if (guard_pipe_ >= 0) ::close(guard_pipe_);
    guard_pipe_ = -1;
  }

  const pid_t group_;
  int guard_pipe_;
};

namespace {

// Straight system calls: the C library's wrappers are missing from some of its versions (and
// their header lacks C linkage in others).
int open_process_descriptor(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int signal_through_descriptor(int descriptor, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0));
}

std::uint32_t exit_code_from_status(int status) {
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

bool send_signal(const ProcessRef& process, int signal) {
  if (!process.handle()) return false;
  return signal_through_descriptor(process.handle()->descriptor, signal) == 0;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

// A descriptor that is not one of the three standard streams. A program started with one of
// those closed gets it back as its next new descriptor, and the child's dup2 onto the standard
// streams would then overwrite it.
int above_standard_streams(int descriptor) {
  if (descriptor > STDERR_FILENO) return descriptor;
  int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(descriptor);
  return moved;
}

Result<Pipe> make_pipe() {
  int ends[2];
  // Close-on-exec, so that neither end leaks into this or any other child; the child takes
  // the write end over as its standard stream explicitly.
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(last_os_error_text());
  Pipe pipe{above_standard_streams(ends[0]), above_standard_streams(ends[1])};
  if (pipe.read < 0 || pipe.write < 0) {
    std::string text = last_os_error_text();
    if (pipe.read >= 0) ::close(pipe.read);
    if (pipe.write >= 0) ::close(pipe.write);
    return fail(text);
  }
  return pipe;
}

void close_pipe(Pipe& pipe) {
  if (pipe.read >= 0) ::close(pipe.read);
  if (pipe.write >= 0) ::close(pipe.write);
  pipe = Pipe{};
}

// Everything the child needs, prepared before the fork: after it, the child may only make
// system calls.
struct ChildSetup {
  const char* program;
  char* const* argv;
  int null_input;
  int output;
  int error;
  int exec_status;  // written with errno when the exec fails; closed by a successful exec
  pid_t parent;
  int guard_read;  // the read end of the guard's pipe, or -1 for a launch without a guard
  int nice_steps;  // how far below the launcher's priority the server runs
};

// Closes every descriptor from `first` up; only system calls, for a freshly forked process.
void close_from(int first) {
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
  rlimit limit{};
  rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  if (last > 65536) last = 65536;
  for (int descriptor = first; descriptor < static_cast<int>(last); ++descriptor) {
    ::close(descriptor);
  }
}

// The guard of a launch's process group. It keeps nothing but the read end of its pipe,
// whose only write end this program holds: when this program ends, however it ends, or lets
// go of the pipe, the read sees the end and the guard ends every process of the group, itself
// included. Processes that a server starts stay in its group, while the parent-death signal
// reaches only the server itself, and a model server still loading does not watch its router.
[[noreturn]] void run_guard(int guard_read) {
  ::prctl(PR_SET_NAME, kGuardName);
  if (::dup2(guard_read, STDIN_FILENO) < 0) {
    // A group nobody guards must not start.
    ::kill(0, SIGKILL);
    ::_exit(127);
  }
  // Above all the server's pipes and the exec-status pipe: nobody may wait on the guard.
  close_from(STDIN_FILENO + 1);
  char byte;
  for (;;) {
    ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count == 0 || (count < 0 && errno != EINTR)) break;
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

void mark_close_on_exec_from(int first) {
  if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: every descriptor up to the limit, one by one.
  rlimit limit{};
  rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  if (last > 65536) last = 65536;
  for (int descriptor = first; descriptor < static_cast<int>(last); ++descriptor) {
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  }
}

[[noreturn]] void become_server(const ChildSetup& setup) {
  // A session of its own, like a detached process: the terminal's Ctrl-C and hang-up reach
  // the launcher, not the server.
  ::setsid();
  // Zelvoro must not leave a server behind when it dies, even by SIGKILL. The signal follows
  // the thread that created the child, which is why only the launcher thread forks.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != setup.parent) ::_exit(127);  // the launcher is already gone
  if (setup.nice_steps > 0) {
    // The nice value was the launcher thread's; the guard and the server inherit the new one.
    // A limit that refuses it leaves the server at the launcher's priority.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, 0);
    if (nice != -1 || errno == 0) (void)::setpriority(PRIO_PROCESS, 0, nice + setup.nice_steps);
  }
  if (setup.guard_read >= 0) {
    pid_t guard = ::fork();
    if (guard == 0) run_guard(setup.guard_read);
    if (guard < 0) {
      int code = errno;
      (void)!::write(setup.exec_status, &code, sizeof code);
      ::_exit(127);
    }
  }

  if (::dup2(setup.null_input, STDIN_FILENO) < 0 || ::dup2(setup.output, STDOUT_FILENO) < 0 ||
      ::dup2(setup.error, STDERR_FILENO) < 0) {
    int code = errno;
    (void)!::write(setup.exec_status, &code, sizeof code);
    ::_exit(127);
  }
  // Only the three standard streams may reach the server: a descriptor opened elsewhere in
  // the program without close-on-exec must not keep one of our ports or files alive.
  mark_close_on_exec_from(STDERR_FILENO + 1);

  // Default signal handling and nothing blocked, so that the polite stop is heard even when
  // the launcher ignores or blocks SIGTERM.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(setup.program, setup.argv, environ);
  int code = errno;
  (void)!::write(setup.exec_status, &code, sizeof code);
  ::_exit(127);
}

// The one thread that creates child processes, for as long as the program lives. The
// parent-death signal is tied to the thread that forked, not to the process: a server forked
// by a start task's short-lived thread would be killed as soon as that thread ended.
class LauncherThread {
 public:
  static LauncherThread& instance() {
    // Never destroyed: detached threads may launch while the program ends.
    static auto* launcher = new LauncherThread();
    return *launcher;
  }

  // Forks on the launcher thread; the child becomes the server. The process id, or errno.
  Result<pid_t> fork_server(const ChildSetup& setup) {
    Request request{&setup};
    std::unique_lock guard(lock_);
    queue_.push_back(&request);
    wake_.notify_one();
    done_.wait(guard, [&] { return request.done; });
    if (request.pid < 0) return fail(os_error_text(request.error));
    return request.pid;
  }

 private:
  struct Request {
    const ChildSetup* setup;
    bool done = false;
    pid_t pid = -1;
    int error = 0;
  };

  LauncherThread() {
    try {
      std::thread([this] { serve(); }).detach();
    } catch (const std::system_error& error) {
      std::fprintf(stderr, "Failed to create the launcher thread: %s\n", error.what());
      std::abort();
    }
  }

  void serve() {
    // Signals for the process go to other threads; the child starts from this thread's mask
    // and resets it itself.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      Request* request;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [&] { return !queue_.empty(); });
        request = queue_.front();
        queue_.pop_front();
      }
      pid_t pid = ::fork();
      if (pid == 0) become_server(*request->setup);
      int error = errno;
      {
        std::lock_guard guard(lock_);
        request->pid = pid;
        request->error = pid < 0 ? error : 0;
        request->done = true;
      }
      done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> queue_;
};

// Reads what the child reports through its exec-status pipe: nothing once the exec has
// succeeded (the pipe closed with it), or the errno of the failed step.
std::optional<int> exec_failure(int status_read) {
  int code = 0;
  ssize_t count;
  do {
    count = ::read(status_read, &code, sizeof code);
  } while (count < 0 && errno == EINTR);
  if (count == static_cast<ssize_t>(sizeof code)) return code;
  return std::nullopt;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> read_small_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "<boot id>:<start time in clock ticks since boot>" from /proc, or nothing when the process
// is gone.
std::optional<std::string> start_marker_of(pid_t pid) {
  auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  auto boot = read_small_file("/proc/sys/kernel/random/boot_id");
  if (!stat || !boot) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses itself; the fields
  // after the last ')' are plain. The start time is the 22nd field, the 20th after it.
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && (fields >> field); ++index) {
    if (index == 22) {
      while (!boot->empty() && (boot->back() == '\n' || boot->back() == ' ')) boot->pop_back();
      return *boot + ":" + field;
    }
  }
  return std::nullopt;
}

bool has_ended(int descriptor, int timeout_ms) {
  // The descriptor turns readable once the process has ended.
  pollfd entry{descriptor, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

struct GroupMember {
  pid_t pid;
  bool guard;
};

// The living members of a process group, as /proc lists them (ended ones that nobody has
// collected yet are not counted: they hold nothing).
std::vector<GroupMember> living_members(pid_t group) {
  std::vector<GroupMember> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    auto stat = read_small_file("/proc/" + std::string(entry->d_name) + "/stat");
    if (!stat) continue;
    std::size_t open = stat->find('(');
    std::size_t close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    long parent = 0;
    long member_of = 0;
    if (!(fields >> state >> parent >> member_of)) continue;
    if (member_of != group || state == "Z" || state == "X") continue;
    members.push_back(
        {static_cast<pid_t>(pid), stat->substr(open + 1, close - open - 1) == kGuardName});
  }
  ::closedir(proc);
  return members;
}

}  // namespace

std::size_t DescendantHold::end_now() {
  if (guard_pipe_ < 0) return 0;
  std::size_t left = 0;
  for (const auto& member : living_members(group_)) {
    if (!member.guard) ++left;
  }
  release_guard();
  // The guard acts at once; the wait only lets the caller say they are gone.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!living_members(group_).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return left;
}

Result<ChildProcess> spawn_process(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments,
                                   const SpawnOptions& options) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) {
    close_pipe(*out);
    return fail(err.error());
  }
  auto status = make_pipe();
  int null_input = above_standard_streams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Result<Pipe> guard = Pipe{};
  if (options.contain_descendants) guard = make_pipe();
  if (!status || null_input < 0 || !guard) {
    std::string text = !status ? status.error() : !guard ? guard.error() : last_os_error_text();
    close_pipe(*out);
    close_pipe(*err);
    if (status) close_pipe(*status);
    if (guard) close_pipe(*guard);
    if (null_input >= 0) ::close(null_input);
    return fail(text);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ChildSetup setup{program.c_str(), argv.data(), null_input,
                   out->write,      err->write,  status->write,
                   ::getpid(),      guard->read, options.below_this_program ? 5 : 0};

  auto forked = LauncherThread::instance().fork_server(setup);
  ::close(out->write);
  ::close(err->write);
  ::close(status->write);
  ::close(null_input);
  if (guard->read >= 0) ::close(guard->read);
  // From here the hold owns the guard's pipe: whatever happens next, letting it go ends the
  // group (and with it a guard that was made for a launch that then failed).
  std::shared_ptr<DescendantHold> descendants;
  if (guard->write >= 0) {
    descendants = std::make_shared<DescendantHold>(forked ? *forked : -1, guard->write);
  }
  PipeReader out_reader(out->read);
  PipeReader err_reader(err->read);
  std::optional<int> failed = forked ? exec_failure(status->read) : std::nullopt;
  ::close(status->read);
  if (!forked) return fail(forked.error());
  pid_t pid = *forked;
  if (failed) {
    reap(pid);
    return fail(os_error_text(*failed));
  }

  int descriptor = open_process_descriptor(pid);
  if (descriptor < 0) {
    std::string text = last_os_error_text();
    // Still our unreaped child, so its id cannot have been reused yet.
    ::kill(pid, SIGKILL);
    reap(pid);
    return fail(text);
  }
  return ChildProcess(static_cast<std::uint32_t>(pid),
                      std::make_shared<ProcessHandle>(pid, descriptor), std::move(out_reader),
                      std::move(err_reader), std::move(descendants));
}

void PipeReader::close() {
  if (valid()) ::close(static_cast<int>(release()));
}

Result<std::size_t> PipeReader::read_some(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t count = ::read(static_cast<int>(native_), buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<std::optional<std::uint32_t>> ChildProcess::try_wait() {
  if (exit_code_) return std::optional<std::uint32_t>(*exit_code_);
  if (!handle_) return fail(os_error_text(EBADF));
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(handle_->pid, &status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) return fail(last_os_error_text());
  if (ended == 0) return std::optional<std::uint32_t>();
  exit_code_ = exit_code_from_status(status);
  return std::optional<std::uint32_t>(*exit_code_);
}

Result<std::uint32_t> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (!handle_) return fail(os_error_text(EBADF));
  int status = 0;
  pid_t ended;
  do {
    ended = ::waitpid(handle_->pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  if (ended < 0) return fail(last_os_error_text());
  exit_code_ = exit_code_from_status(status);
  return *exit_code_;
}

std::size_t ChildProcess::end_descendants() {
  if (!descendants_) return 0;
  return descendants_->end_now();
}

Status ChildProcess::terminate() {
  if (exit_code_) return {};
  if (!handle_) return fail(os_error_text(EBADF));
  if (signal_through_descriptor(handle_->descriptor, SIGKILL) != 0) {
    return fail(last_os_error_text());
  }
  return {};
}

void request_process_end(const ProcessRef& process) { send_signal(process, SIGTERM); }

void force_process_end(const ProcessRef& process) { send_signal(process, SIGKILL); }

bool wait_for_process_end(const ProcessRef& process, std::chrono::milliseconds timeout) {
  if (!process.handle()) return true;
  return has_ended(process.handle()->descriptor, static_cast<int>(timeout.count()));
}

Result<std::string> process_start_marker(const ProcessRef& process) {
  auto marker = start_marker_of(static_cast<pid_t>(process.id()));
  if (!marker) return fail(os_error_text(ESRCH));
  return *marker;
}

Result<std::filesystem::path> process_executable(const ProcessRef& process) {
  // The reference's descriptor keeps the id from naming another process meanwhile.
  std::error_code error;
  auto target =
      std::filesystem::read_symlink("/proc/" + std::to_string(process.id()) + "/exe", error);
  if (error) return fail(os_error_text(error.value()));
  std::string text = target.native();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

std::optional<ProcessRef> open_process(std::uint32_t id, const std::string& start_marker) {
  if (id == 0 || id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    return std::nullopt;
  }
  auto pid = static_cast<pid_t>(id);
  int descriptor = open_process_descriptor(pid);
  if (descriptor < 0) return std::nullopt;
  auto handle = std::make_shared<ProcessHandle>(pid, descriptor);
  // Read after the descriptor was opened: a process that still has the id and the recorded
  // start time now had it then too, so the descriptor is the recorded process.
  if (start_marker_of(pid) != start_marker) return std::nullopt;
  if (has_ended(descriptor, 0)) return std::nullopt;
  return ProcessRef(id, std::move(handle));
}

std::optional<std::string> exit_code_signal_name(std::uint32_t code) {
  if (code <= 128 || code >= 128u + static_cast<std::uint32_t>(NSIG)) return std::nullopt;
  const char* name = ::sigabbrev_np(static_cast<int>(code - 128));
  if (name == nullptr) return std::nullopt;
  return std::string("SIG") + name;
}

}  // namespace zelvoro::platform
