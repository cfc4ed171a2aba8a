/*
 * Keeps a partial download on disk through a Win32 handle, stored in native_ as an integer where
 * -1 stands for no file. The file is not opened in an append mode, so the position is moved by
 * hand: open() seeks to the end, truncate() to the start, and a failed flush() back to the end.
 * write_through() relies on that position being right.
 */
#include <windows.h>

#include <algorithm>

#include "core/downloads/part_file.h"
#include "core/platform/system_error.h"

namespace zelvoro {
namespace {

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

bool is_disk_full(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

}  // namespace

Status PartFile::open(const std::filesystem::path& file) {
  close();
  // Other handles may read, rename or delete the file meanwhile, but a second open for writing is
  // refused. OPEN_ALWAYS keeps the content of an existing file.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(platform::last_os_error_text());
  LARGE_INTEGER end{};
  // The seek does two jobs: it places the next write at the end, and the position it reports is
  // the file's length.
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_END)) {
    CloseHandle(handle);
    return fail("not a regular file");
  }
  native_ = reinterpret_cast<std::intptr_t>(handle);
  size_ = static_cast<std::uint64_t>(end.QuadPart);
  buffer_.clear();
  error_.clear();
  return {};
}

bool PartFile::is_open() const { return native_ != -1; }

Status PartFile::truncate() {
  buffer_.clear();
  // SetEndOfFile() cuts at the current position, so the seek to 0 has to come first.
  if (!SetFilePointerEx(handle_of(native_), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handle_of(native_))) {
    return fail(platform::last_os_error_text());
  }
  size_ = 0;
  return {};
}

PartFile::WriteFailure PartFile::write_through(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile() counts in 32 bits, so a piece is at most 1 GiB; 2.5 GiB would go out as 1, 1 and
    // 0.5.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_of(native_), bytes.data(), piece, &written, nullptr)) {
      const DWORD error = GetLastError();
      error_ = platform::last_os_error_text();
      return is_disk_full(error) ? WriteFailure::disk_full : WriteFailure::other;
    }
    bytes.remove_prefix(written);
  }
  return WriteFailure::none;
}

PartFile::WriteFailure PartFile::flush(bool to_disk) {
  if (!is_open()) return WriteFailure::none;
  if (!buffer_.empty()) {
    auto failure = write_through(buffer_);
    if (failure != WriteFailure::none) {
      LARGE_INTEGER end{};
      if (GetFileSizeEx(handle_of(native_), &end)) size_ = static_cast<std::uint64_t>(end.QuadPart);
      // The next write then continues right behind the bytes that size_ now counts.
      SetFilePointerEx(handle_of(native_), LARGE_INTEGER{}, nullptr, FILE_END);
      buffer_.clear();
      return failure;
    }
    buffer_.clear();
  }
  if (to_disk && !FlushFileBuffers(handle_of(native_))) {
    const DWORD error = GetLastError();
    error_ = platform::last_os_error_text();
    return is_disk_full(error) ? WriteFailure::disk_full : WriteFailure::other;
  }
  return WriteFailure::none;
}

void PartFile::close() {
  if (!is_open()) return;
  flush();
  CloseHandle(handle_of(native_));
  native_ = -1;
}

// Both paths must be on one volume, as MOVEFILE_COPY_ALLOWED is not given.
Status rename_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return fail("目标文件已存在");
    return fail(platform::last_os_error_text());
  }
  return {};
}

}  // namespace zelvoro
