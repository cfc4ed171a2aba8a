/*
 * Owns a Win32 file handle and reads from it at positions the caller names. A move hands the
 * handle over and leaves INVALID_HANDLE_VALUE behind, which close() takes as nothing to do, so a
 * handle is closed once. Each read carries its own offset and does not depend on where an earlier
 * one stopped.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "core/platform/read_only_file.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& file) {
  // Sharing everything keeps the POSIX behaviour: a file being served or read may still be
  // replaced, renamed or deleted meanwhile. No security attributes: the handle is not inherited.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  return ReadOnlyFile(handle);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : native_(std::exchange(other.native_, INVALID_HANDLE_VALUE)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far goes first; overwriting it would leak it.
    close();
    native_ = std::exchange(other.native_, INVALID_HANDLE_VALUE);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

void ReadOnlyFile::close() {
  if (native_ != INVALID_HANDLE_VALUE) CloseHandle(native_);
  native_ = INVALID_HANDLE_VALUE;
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native_, &size)) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool ReadOnlyFile::is_regular() const {
  BY_HANDLE_FILE_INFORMATION info{};
  // The type check turns down pipes and consoles before their file information is asked for. A
  // failed query also gives false.
  return GetFileType(native_) == FILE_TYPE_DISK && GetFileInformationByHandle(native_, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<char> into) const {
  std::size_t total = 0;
  while (total < into.size()) {
    // A synchronous handle still takes the position from the OVERLAPPED record.
    OVERLAPPED at{};
    std::uint64_t position = offset + total;
    // The position is split into 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    // ReadFile counts in a DWORD, so one pass asks for at most 1 GiB.
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(into.size() - total, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(native_, into.data() + total, wanted, &got, &at)) {
      // With an OVERLAPPED record, starting at or past the end is an error, not a read of zero
      // bytes. Here it just ends the loop, so the result may be short, or 0.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return fail(last_os_error_text());
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace zelvoro::platform
