/*
 * Keeps a partial download on disk through a POSIX descriptor opened for appending, and moves the
 * finished file to its name. open() takes size_ from the file's present length, so writing goes on
 * behind the bytes already there. Buffered bytes leave through flush() and then write_through(),
 * which repeats until the whole piece is written. truncate() needs a file that open() has opened.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/downloads/part_file.h"
#include "core/platform/system_error.h"

namespace zelvoro {
namespace {

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace

Status PartFile::open(const std::filesystem::path& file) {
  close();
  // O_APPEND sends each write to the file's current end, so after truncate() the next one lands at
  // offset 0 without a seek. O_NOFOLLOW makes the open fail when the last part of the path is a
  // symbolic link.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(platform::last_os_error_text());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  native_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  buffer_.clear();
  error_.clear();
  return {};
}

bool PartFile::is_open() const { return native_ >= 0; }

Status PartFile::truncate() {
  buffer_.clear();
  if (::ftruncate(static_cast<int>(native_), 0) != 0) return fail(platform::last_os_error_text());
  size_ = 0;
  return {};
}

PartFile::WriteFailure PartFile::write_through(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (written < 0) {
      // Interrupted before a byte was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      // Saved first, since the calls that follow may overwrite errno.
      const int error = errno;
      error_ = platform::last_os_error_text();
      return is_disk_full(error) ? WriteFailure::disk_full : WriteFailure::other;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return WriteFailure::none;
}

PartFile::WriteFailure PartFile::flush(bool to_disk) {
  if (!is_open()) return WriteFailure::none;
  if (!buffer_.empty()) {
    auto failure = write_through(buffer_);
    if (failure != WriteFailure::none) {
      // What did not reach the file is not part of it; the file's own length tells what did.
      struct stat info {};
      if (::fstat(static_cast<int>(native_), &info) == 0)
        size_ = static_cast<std::uint64_t>(info.st_size);
      // Dropped, because part of it may already be in the file and a retry would write that part
      // twice. If 1 MiB of 4 got through, size_ counts that 1 MiB and the other 3 are given up.
      buffer_.clear();
      return failure;
    }
    buffer_.clear();
  }
  if (to_disk && ::fsync(static_cast<int>(native_)) != 0) {
    const int error = errno;
    error_ = platform::last_os_error_text();
    return is_disk_full(error) ? WriteFailure::disk_full : WriteFailure::other;
  }
  return WriteFailure::none;
}

void PartFile::close() {
  if (!is_open()) return;
  flush();
  ::close(static_cast<int>(native_));
  native_ = -1;
}

Status rename_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // link() fails where the name is taken, which rename() would silently replace.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return fail("目标文件已存在");
    // Some file systems have no hard links; check and rename then.
    std::error_code error;
    if (std::filesystem::exists(to, error)) return fail("目标文件已存在");
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(platform::last_os_error_text());
    return {};
  }
  ::unlink(from.c_str());
  return {};
}

}  // namespace zelvoro
