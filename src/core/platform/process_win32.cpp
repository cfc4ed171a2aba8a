#include <windows.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/owned_handle_win32.h"
#include "core/platform/process.h"
#include "core/platform/system_error.h"
#include "core/platform/wide_text_win32.h"
#include "core/platform/windows_command_line.h"

namespace zelvoro::platform {

// The process and primary-thread handles. While they are open the system keeps the process
// object, so its id cannot be handed to another process and the task tools, which work by id,
// reach this one.
class ProcessHandle {
 public:
  ProcessHandle(HANDLE process, HANDLE thread) : process(process), thread(thread) {}
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() {
    ::CloseHandle(process);
    if (thread != nullptr) ::CloseHandle(thread);
  }

  const HANDLE process;
  const HANDLE thread;
};

// A job object of one launch's own. A process in a job takes everything it starts into it
// (nobody here may break away: the limits do not allow it), and the job ends them all when its
// last handle closes, which this program's end does too, however it ends.
class DescendantHold {
 public:
  explicit DescendantHold(HANDLE job) : job_(job) {}
  DescendantHold(const DescendantHold&) = delete;
  DescendantHold& operator=(const DescendantHold&) = delete;
  ~DescendantHold() {
    if (job_ != nullptr) ::CloseHandle(job_);
  }

  std::size_t end_now() {
    if (job_ == nullptr) return 0;
    std::size_t left = programs_left();
    ::TerminateJobObject(job_, 1);
    ::CloseHandle(job_);
    job_ = nullptr;
    return left;
  }

 private:
  // The programs still running in the job. Left out: the console hosts (conhost.exe) that the
  // system starts for the consoles of console programs, which are no program of the launch's
  // and end with their consoles, one that is only being started included; and a process that
  // has ended but is still listed for a moment.
  std::size_t programs_left() const {
    struct {
      JOBOBJECT_BASIC_PROCESS_ID_LIST list;
      ULONG_PTR more[255];
    } ids{};
    if (!::QueryInformationJobObject(job_, JobObjectBasicProcessIdList, &ids, sizeof ids,
                                     nullptr)) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      if (!::QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr)) {
        return 0;
      }
      return accounting.ActiveProcesses;
    }
    std::size_t programs = 0;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
      if (is_running_program(static_cast<DWORD>(ids.list.ProcessIdList[i]))) ++programs;
    }
    return programs;
  }

  static bool is_running_program(DWORD pid) {
    OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    // Gone since the list was taken.
    if (!process.valid()) return false;
    if (::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    std::wstring image(MAX_PATH, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    // A process without a name yet is a console host being started (seen under Wine): a launched
    // program's own image is named from the start.
    if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) return false;
    image.resize(size);
    auto slash = image.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? image : image.substr(slash + 1);
    return ::CompareStringOrdinal(name.c_str(), -1, L"conhost.exe", -1, TRUE) != CSTR_EQUAL;
  }

  HANDLE job_;
};

namespace {

// CREATE_NO_WINDOW gives a console program a console of its own without a window. The server
// needs one: the polite end request is Ctrl+C on that console (see request_process_end).
constexpr DWORD kCreateNoWindow = 0x08000000;

std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

// The null device, to be handed to a child as one of its standard streams.
OwnedHandle open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return OwnedHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr));
}

// Creates a process whose standard streams are the given handles and which inherits those
// and nothing else: the attribute list names exactly the handles a child may receive, so a
// socket or pipe of ours never keeps a port or a stream open in it.
Result<PROCESS_INFORMATION> create_process(const wchar_t* application, std::wstring command_line,
                                           DWORD flags, HANDLE input, HANDLE output, HANDLE error) {
  HANDLE inherited[3];
  std::size_t count = 0;
  for (HANDLE handle : {input, output, error}) {
    bool seen = false;
    for (std::size_t i = 0; i < count; ++i) seen = seen || inherited[i] == handle;
    if (!seen) inherited[count++] = handle;
  }

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail(last_error_text());
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
    return fail(last_error_text());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = list;

  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &created)) {
    return fail(last_error_text());
  }
  return created;
}

struct Pipe {
  OwnedHandle read;
  OwnedHandle write;
};

Result<Pipe> make_child_output_pipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  // Neither end is inheritable at first; only the child's end is made so, and the handle
  // list still decides which child receives it.
  if (!::CreatePipe(&read, &write, nullptr, 0)) return fail(last_error_text());
  Pipe pipe{OwnedHandle(read), OwnedHandle(write)};
  if (!::SetHandleInformation(write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return fail(last_error_text());
  }
  return pipe;
}

// Every server goes into this job, which ends its processes when its last handle is closed:
// the handle is never closed by hand, so that happens when this program ends, however it ends.
// Nothing when the job cannot be made (the server then only ends with a stop).
HANDLE new_kill_on_close_job();

HANDLE server_job() {
  static HANDLE job = new_kill_on_close_job();
  return job;
}

// A new job that ends its processes when its last handle is closed, or nothing when it cannot
// be made.
HANDLE new_kill_on_close_job() {
  HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
  if (created == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    ::CloseHandle(created);
    return nullptr;
  }
  return created;
}

// Ctrl+C arriving here while we attach to a server's console is the one we sent: it must not
// end this program (a windowed program has no console of its own, so no other Ctrl+C comes).
BOOL WINAPI swallow_interrupt(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

// Attaching to a console is process-wide: one request at a time.
std::mutex console_lock;

// Sends Ctrl+C to the console of process `id`. Ctrl+C cannot be aimed at one process group,
// only at every process on a console; the server's console holds only the server (and us while
// attached). Ctrl+Break could be aimed, but llama-server's handler answers only Ctrl+C, and an
// unanswered Ctrl+Break ends a console program at once, which is no polite request. The
// standard handles and a console we had are put back afterwards.
void interrupt_console_of(DWORD id) {
  static std::once_flag swallowing;
  std::call_once(swallowing, [] { ::SetConsoleCtrlHandler(swallow_interrupt, TRUE); });
  std::lock_guard guard(console_lock);
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  bool had_console = false;
  if (!::AttachConsole(id)) {
    if (::GetLastError() != ERROR_ACCESS_DENIED) return;  // no such console
    had_console = true;  // a console program (the tests): ours must be left for a moment
    ::FreeConsole();
    if (!::AttachConsole(id)) {
      ::AttachConsole(ATTACH_PARENT_PROCESS);
      return;
    }
  }
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  ::FreeConsole();
  if (had_console) ::AttachConsole(ATTACH_PARENT_PROCESS);
  ::SetStdHandle(STD_INPUT_HANDLE, input);
  ::SetStdHandle(STD_OUTPUT_HANDLE, output);
  ::SetStdHandle(STD_ERROR_HANDLE, error);
}

std::optional<std::string> creation_time_of(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  ULARGE_INTEGER value{};
  value.LowPart = created.dwLowDateTime;
  value.HighPart = created.dwHighDateTime;
  return std::to_string(value.QuadPart);
}

}  // namespace

Result<ChildProcess> spawn_process(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments,
                                   const SpawnOptions& options) {
  auto out = make_child_output_pipe();
  if (!out) return fail(out.error());
  auto err = make_child_output_pipe();
  if (!err) return fail(err.error());
  OwnedHandle null_input = open_null_device(GENERIC_READ);
  if (!null_input.valid()) return fail(last_error_text());

  // The program name is quoted as a whole: it never holds a quote, and a name is parsed
  // without backslash escapes.
  std::wstring command_line = L"\"" + program.native() + L"\"";
  for (const auto& argument : arguments)
    append_windows_argument(command_line, wide_from_utf8(argument));

  // Suspended until it is in the job, so that nothing it starts can escape the job.
  auto created = create_process(program.c_str(), command_line, kCreateNoWindow | CREATE_SUSPENDED,
                                null_input.get(), out->write.get(), err->write.get());
  if (!created) return fail(created.error());
  // A launch that contains its descendants gets a job of its own, so that what it leaves behind
  // can be counted and ended apart from anything else; the shared job is where the rest go,
  // and the fallback.
  std::shared_ptr<DescendantHold> descendants;
  if (options.contain_descendants) {
    HANDLE own = new_kill_on_close_job();
    if (own != nullptr && ::AssignProcessToJobObject(own, created->hProcess)) {
      descendants = std::make_shared<DescendantHold>(own);
    } else if (own != nullptr) {
      ::CloseHandle(own);
    }
  }
  if (!descendants) {
    if (HANDLE job = server_job()) ::AssignProcessToJobObject(job, created->hProcess);
  }
  ::ResumeThread(created->hThread);
  // Our copies of the child's ends must go, or the readers would never see the end of the
  // stream.
  out->write.reset();
  err->write.reset();
  return ChildProcess(static_cast<std::uint32_t>(created->dwProcessId),
                      std::make_shared<ProcessHandle>(created->hProcess, created->hThread),
                      PipeReader(reinterpret_cast<PipeReader::Native>(out->read.release())),
                      PipeReader(reinterpret_cast<PipeReader::Native>(err->read.release())),
                      std::move(descendants));
}

std::size_t ChildProcess::end_descendants() {
  if (!descendants_) return 0;
  return descendants_->end_now();
}

void PipeReader::close() {
  if (valid()) ::CloseHandle(reinterpret_cast<HANDLE>(release()));
}

Result<std::size_t> PipeReader::read_some(char* buffer, std::size_t size) {
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(native_), buffer, wanted, &count, nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
      return fail(os_error_text(static_cast<int>(code)));
    }
    // A zero-byte write on the other side arrives as an empty read; only a broken pipe ends
    // the stream.
    if (count > 0 || wanted == 0) return static_cast<std::size_t>(count);
  }
}

Result<std::optional<std::uint32_t>> ChildProcess::try_wait() {
  if (exit_code_) return std::optional<std::uint32_t>(*exit_code_);
  if (!handle_) return fail(os_error_text(ERROR_INVALID_HANDLE));
  DWORD state = ::WaitForSingleObject(handle_->process, 0);
  if (state == WAIT_TIMEOUT) return std::optional<std::uint32_t>();
  if (state != WAIT_OBJECT_0) return fail(last_error_text());
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_->process, &code)) return fail(last_error_text());
  exit_code_ = static_cast<std::uint32_t>(code);
  return std::optional<std::uint32_t>(*exit_code_);
}

Result<std::uint32_t> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (!handle_) return fail(os_error_text(ERROR_INVALID_HANDLE));
  if (::WaitForSingleObject(handle_->process, INFINITE) != WAIT_OBJECT_0) {
    return fail(last_error_text());
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_->process, &code)) return fail(last_error_text());
  exit_code_ = static_cast<std::uint32_t>(code);
  return *exit_code_;
}

Status ChildProcess::terminate() {
  if (exit_code_) return {};
  if (!handle_) return fail(os_error_text(ERROR_INVALID_HANDLE));
  if (!::TerminateProcess(handle_->process, 1)) return fail(last_error_text());
  return {};
}

void request_process_end(const ProcessRef& process) { interrupt_console_of(process.id()); }

void force_process_end(const ProcessRef& process) {
  if (process.handle()) ::TerminateProcess(process.handle()->process, 1);
}

bool wait_for_process_end(const ProcessRef& process, std::chrono::milliseconds timeout) {
  if (!process.handle()) return true;
  auto milliseconds =
      static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INFINITE - 1));
  return ::WaitForSingleObject(process.handle()->process, milliseconds) == WAIT_OBJECT_0;
}

Result<std::string> process_start_marker(const ProcessRef& process) {
  if (!process.handle()) return fail(os_error_text(ERROR_INVALID_HANDLE));
  auto marker = creation_time_of(process.handle()->process);
  if (!marker) return fail(last_error_text());
  return *marker;
}

std::optional<ProcessRef> open_process(std::uint32_t id, const std::string& start_marker) {
  HANDLE opened =
      ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (opened == nullptr) return std::nullopt;
  // From here the handle keeps the id from being reused, so what it says holds.
  auto handle = std::make_shared<ProcessHandle>(opened, nullptr);
  if (creation_time_of(opened) != start_marker) return std::nullopt;
  if (::WaitForSingleObject(opened, 0) != WAIT_TIMEOUT) return std::nullopt;
  return ProcessRef(id, std::move(handle));
}

Result<std::filesystem::path> process_executable(const ProcessRef& process) {
  if (!process.handle()) return fail(os_error_text(ERROR_INVALID_HANDLE));
  std::wstring name(32768, L'\0');
  DWORD length = static_cast<DWORD>(name.size());
  if (!::QueryFullProcessImageNameW(process.handle()->process, 0, name.data(), &length)) {
    return fail(last_os_error_text());
  }
  name.resize(length);
  return std::filesystem::path(name);
}

std::optional<std::string> exit_code_signal_name(std::uint32_t) { return std::nullopt; }

}  // namespace zelvoro::platform
