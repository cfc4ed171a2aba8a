#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/platform/file_access.h"
#include "core/platform/owned_handle_win32.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {
namespace {

// Runs `attempt` until it succeeds, fails for a lasting reason, or a second has passed; the
// result is the last attempt's, with GetLastError still holding its error.
template <class Attempt, class Passing>
bool retry_while(Attempt attempt, Passing is_passing) {
  using namespace std::chrono_literals;
  auto give_up = std::chrono::steady_clock::now() + 1s;
  for (;;) {
    if (attempt()) return true;
    DWORD error = GetLastError();
    if (!is_passing(error) || std::chrono::steady_clock::now() >= give_up) {
      SetLastError(error);
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
}

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// Security attributes that let in the current user and the system, and nothing inherited from
// the folder. The user is named by the token's user SID, not as "owner": a file made by an
// elevated run is owned by the Administrators group, and the same user must still reach it
// from a normal run.
class OwnerOnlySecurity {
 public:
  Status build() {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
      return fail(last_os_error_text());
    }
    OwnedHandle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<unsigned char[]>(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) {
      return fail(last_os_error_text());
    }
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.get());
    wchar_t* raw_sid_text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &raw_sid_text)) return fail(last_os_error_text());
    std::unique_ptr<wchar_t, LocalFreer> sid_text(raw_sid_text);
    std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid_text.get()) + L")(A;;FA;;;SY)";
    PSECURITY_DESCRIPTOR raw_descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &raw_descriptor, nullptr)) {
      return fail(last_os_error_text());
    }
    descriptor_.reset(raw_descriptor);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_.get();
    attributes_.bInheritHandle = FALSE;
    return {};
  }
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  std::unique_ptr<void, LocalFreer> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(last_os_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A reader holding `to` open makes the move fail with "access denied"; a rename that races
  // with it makes it fail with a sharing violation.
  bool moved = retry_while(
      [&] {
        return MoveFileExW(from.c_str(), to.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      },
      [](DWORD error) {
        return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
               error == ERROR_LOCK_VIOLATION;
      });
  if (!moved) return fail(last_os_error_text());
  return {};
}

Status open_for_reading(std::ifstream& in, const std::filesystem::path& file) {
  // Only a sharing violation passes: "access denied" is also the lasting answer for a folder
  // or a file without read permission, and those should fail at once.
  bool opened = retry_while(
      [&] {
        in.open(file, std::ios::binary);
        if (in.is_open()) return true;
        in.clear();
        return false;
      },
      [](DWORD error) {
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
      });
  if (!opened) return fail(last_os_error_text());
  return {};
}

Result<NewFile> write_new_file(const std::filesystem::path& file, std::string_view bytes,
                               FileAccess access) {
  OwnerOnlySecurity security;
  if (access == FileAccess::kOwnerOnly) {
    if (Status built = security.build(); !built) return fail(built.error());
  }
  // CREATE_NEW never opens what is already there, a reparse point included.
  HANDLE raw = CreateFileW(file.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return NewFile::kAlreadyExists;
    return fail(os_error_text(static_cast<int>(error)));
  }
  Status written;
  {
    OwnedHandle handle(raw);
    written = write_all(handle.get(), bytes);
    if (written && !FlushFileBuffers(handle.get())) written = fail(last_os_error_text());
  }
  if (!written) {
    DeleteFileW(file.c_str());
    return fail(written.error());
  }
  return NewFile::kWritten;
}

Status sync_folder(const std::filesystem::path&) { return {}; }

Result<std::filesystem::path> private_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length > buffer.size()) return fail(last_os_error_text());
  buffer.resize(length);
  auto folder = std::filesystem::path(buffer) / L"zelvoro";
  OwnerOnlySecurity security;
  if (Status built = security.build(); !built) return fail(built.error());
  if (!CreateDirectoryW(folder.c_str(), security.attributes()) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(last_os_error_text());
  }
  return folder;
}

bool folder_is_writable(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  auto probe = folder / (L".zelvoro-write-probe-" + std::to_wstring(GetCurrentProcessId()));
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

bool file_is_read_only(const std::filesystem::path& file) {
  DWORD attributes = GetFileAttributesW(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace zelvoro::platform
