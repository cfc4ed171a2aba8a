#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/platform/read_only_file.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& file) {
  int descriptor;
  // Non-blocking only for the open itself: a pipe put in a file's place would otherwise wait
  // for a writer. Reads of a regular file ignore the flag; callers refuse anything else.
  do {
    descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return fail(last_os_error_text());
  return ReadOnlyFile(descriptor);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : native_(std::exchange(other.native_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    close();
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { close(); }

void ReadOnlyFile::close() {
  // Linux closes the descriptor even when close reports EINTR: never retried.
  if (native_ >= 0) ::close(native_);
  native_ = -1;
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  struct stat info {};
  if (::fstat(native_, &info) != 0) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(info.st_size);
}

bool ReadOnlyFile::is_regular() const {
  struct stat info {};
  return ::fstat(native_, &info) == 0 && S_ISREG(info.st_mode);
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<char> into) const {
  std::size_t total = 0;
  while (total < into.size()) {
    ssize_t got = ::pread(native_, into.data() + total, into.size() - total,
                          static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

}  // namespace zelvoro::platform
