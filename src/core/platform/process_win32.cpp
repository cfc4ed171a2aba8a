#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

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

namespace {

constexpr DWORD kDetachedProcess = 0x00000008;  // DETACHED_PROCESS: no console for the server
constexpr DWORD kCreateNoWindow = 0x08000000;   // CREATE_NO_WINDOW: the task tools stay hidden

// A handle closed when it goes out of scope.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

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

// Runs one of the system's task tools by its bare name, hidden, with its output thrown away,
// and waits for it. Gives its exit status, or nothing when it could not be started or waited
// for.
std::optional<DWORD> run_task_tool(const std::wstring& name,
                                   const std::vector<std::wstring>& arguments) {
  std::wstring command_line = name;
  for (const auto& argument : arguments) append_windows_argument(command_line, argument);

  OwnedHandle null_output = open_null_device(GENERIC_WRITE);
  if (!null_output.valid()) return std::nullopt;
  // Our own standard input is passed on when there is one; a windowed program usually has
  // none, and the null device stands in.
  OwnedHandle input;
  HANDLE own_input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (own_input != nullptr && own_input != INVALID_HANDLE_VALUE) {
    HANDLE duplicate = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), own_input, ::GetCurrentProcess(), &duplicate, 0,
                          TRUE, DUPLICATE_SAME_ACCESS)) {
      input = OwnedHandle(duplicate);
    }
  }
  if (!input.valid()) input = open_null_device(GENERIC_READ);
  if (!input.valid()) return std::nullopt;

  auto created = create_process(nullptr, command_line, kCreateNoWindow, input.get(),
                                null_output.get(), null_output.get());
  if (!created) return std::nullopt;
  OwnedHandle process(created->hProcess);
  OwnedHandle thread(created->hThread);
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  return code;
}

std::wstring decimal(std::uint32_t id) { return std::to_wstring(id); }

}  // namespace

Result<ChildProcess> spawn_process(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments) {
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

  auto created = create_process(program.c_str(), command_line, kDetachedProcess, null_input.get(),
                                out->write.get(), err->write.get());
  if (!created) return fail(created.error());
  // Our copies of the child's ends must go, or the readers would never see the end of the
  // stream.
  out->write.reset();
  err->write.reset();
  return ChildProcess(static_cast<std::uint32_t>(created->dwProcessId),
                      std::make_shared<ProcessHandle>(created->hProcess, created->hThread),
                      PipeReader(reinterpret_cast<PipeReader::Native>(out->read.release())),
                      PipeReader(reinterpret_cast<PipeReader::Native>(err->read.release())));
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

void request_process_end(const ProcessRef& process) {
  run_task_tool(L"taskkill", {L"/PID", decimal(process.id())});
}

bool process_may_still_exist(const ProcessRef& process) {
  auto code = run_task_tool(L"tasklist", {L"/FI", L"PID eq " + decimal(process.id())});
  return code && *code == 0;
}

void force_process_end(const ProcessRef& process) {
  run_task_tool(L"taskkill", {L"/F", L"/PID", decimal(process.id())});
}

std::optional<std::string> exit_code_signal_name(std::uint32_t) { return std::nullopt; }

}  // namespace zelvoro::platform
