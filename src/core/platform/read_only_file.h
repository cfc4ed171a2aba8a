#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace zelvoro::platform {

// A file opened for reading by position: reads name their offset, so nothing is kept between
// them and no read moves another's place. The handle is not inherited by child processes. On
// Windows others may still write, rename or delete the file while it is open, as on POSIX.
class ReadOnlyFile {
 public:
#ifdef _WIN32
  using Native = void*;  // a HANDLE
#else
  using Native = int;
#endif

  // The file opened, or the system's reason why it cannot be.
  static Result<ReadOnlyFile> open(const std::filesystem::path& file);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // The size of what was opened (not of whatever the name points to now), measured now.
  Result<std::uint64_t> size() const;
  // Whether it is a regular file: a pipe or a device may block or never end.
  bool is_regular() const;
  // Reads up to `into.size()` bytes at `offset`: fewer only where the file ends (0 at or past
  // its end), retrying interrupted and partial reads.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) const;

  Native native() const { return native_; }

 private:
  explicit ReadOnlyFile(Native native) : native_(native) {}
  void close();

  Native native_;
};

}  // namespace zelvoro::platform
