#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <thread>

#include "core/platform/file_access.h"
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

}  // namespace zelvoro::platform
