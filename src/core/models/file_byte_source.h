#pragma once

#include <filesystem>
#include <memory>

#include "core/models/byte_source.h"
#include "core/platform/read_only_file.h"
#include "core/result.h"

namespace zelvoro {

// An open file as a byte source. The size is taken once, when the file is opened.
class FileByteSource : public ByteSource {
 public:
  // The file opened for reading, or the system's reason why it cannot be.
  static Result<std::unique_ptr<FileByteSource>> open(const std::filesystem::path& file);

  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) override;

 private:
  FileByteSource(platform::ReadOnlyFile file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}

  platform::ReadOnlyFile file_;
  std::uint64_t size_;
};

}  // namespace zelvoro
