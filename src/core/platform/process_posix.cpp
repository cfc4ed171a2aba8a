#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

// The spawn attributes and file actions as one owned object, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

struct Pipe {
  int read = -1;
  int write = -1;
};

Result<Pipe> make_pipe() {
  int ends[2];
  // Close-on-exec, so that neither end leaks into this or any other child; the spawn hands the
  // write end over as the child's standard stream explicitly.
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(last_os_error_text());
  return Pipe{ends[0], ends[1]};
}

}  // namespace

Result<ChildProcess> spawn_process(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments) {
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) {
    ::close(out->read);
    ::close(out->write);
    return fail(err.error());
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write, STDERR_FILENO);
  // Only the three standard streams may reach the server: a descriptor opened elsewhere in
  // the program without close-on-exec must not keep one of our ports or files alive.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // A session of its own, like a detached process: the terminal's Ctrl-C and hang-up reach
  // the launcher, not the server. It starts with default signal handling and nothing blocked,
  // so the polite stop is heard even when the launcher ignores or blocks SIGTERM.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int code =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  ::close(out->write);
  ::close(err->write);
  PipeReader out_reader(out->read);
  PipeReader err_reader(err->read);
  if (code != 0) return fail(os_error_text(code));

  int descriptor = open_process_descriptor(pid);
  if (descriptor < 0) {
    std::string text = last_os_error_text();
    // Still our unreaped child, so its id cannot have been reused yet.
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(text);
  }
  return ChildProcess(static_cast<std::uint32_t>(pid),
                      std::make_shared<ProcessHandle>(pid, descriptor), std::move(out_reader),
                      std::move(err_reader));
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

Status ChildProcess::terminate() {
  if (exit_code_) return {};
  if (!handle_) return fail(os_error_text(EBADF));
  if (signal_through_descriptor(handle_->descriptor, SIGKILL) != 0) {
    return fail(last_os_error_text());
  }
  return {};
}

void request_process_end(const ProcessRef& process) { send_signal(process, SIGTERM); }

bool process_may_still_exist(const ProcessRef& process) {
  if (!process.handle()) return false;
  // The descriptor turns readable once the process has ended; a failed poll proves nothing,
  // and forcing through the descriptor is harmless.
  pollfd entry{process.handle()->descriptor, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready <= 0;
}

void force_process_end(const ProcessRef& process) { send_signal(process, SIGKILL); }

std::optional<std::string> exit_code_signal_name(std::uint32_t code) {
  if (code <= 128 || code >= 128u + static_cast<std::uint32_t>(NSIG)) return std::nullopt;
  const char* name = ::sigabbrev_np(static_cast<int>(code - 128));
  if (name == nullptr) return std::nullopt;
  return std::string("SIG") + name;
}

}  // namespace zelvoro::platform
