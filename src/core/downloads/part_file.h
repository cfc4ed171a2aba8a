#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro {

// A download's partial file ("<name>.part"), written at its end. Writes are gathered into a
// buffer and reach the file in large pieces; a full disk is told apart from other failures, so
// that the download can stop with that reason and keep what it has.
class PartFile {
 public:
  enum class WriteFailure { none, disk_full, other };

  PartFile() = default;
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Opens (or creates, readable as the user's files are) the file for writing at its end.
  Status open(const std::filesystem::path& file);
  bool is_open() const;
  // What the file holds, the buffer included.
  std::uint64_t size() const { return size_; }

  // Empties the file (the download starts over).
  Status truncate();
  WriteFailure write(std::string_view bytes);
  // Writes the buffer out and asks the system to put the file on the disk.
  WriteFailure flush(bool to_disk = false);
  void close();
  const std::string& error() const { return error_; }

 private:
  WriteFailure write_through(std::string_view bytes);

  std::intptr_t native_ = -1;
  std::uint64_t size_ = 0;
  std::string buffer_;
  std::string error_;
};

// Renames a verified download into place, refusing to replace a file that is already there.
Status rename_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zelvoro
