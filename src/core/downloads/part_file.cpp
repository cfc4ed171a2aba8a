#include "core/downloads/part_file.h"

namespace zelvoro {
namespace {

// Larger writes cost the system less; a few MiB per running download is nothing next to it.
constexpr std::size_t kBufferBytes = 4 << 20;

}  // namespace

PartFile::~PartFile() { close(); }

PartFile::WriteFailure PartFile::write(std::string_view bytes) {
  if (!is_open()) {
    error_ = "the file is not open";
    return WriteFailure::other;
  }
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    if (auto failure = flush(); failure != WriteFailure::none) return failure;
    if (bytes.size() >= kBufferBytes) {
      auto failure = write_through(bytes);
      if (failure == WriteFailure::none) size_ += bytes.size();
      return failure;
    }
  }
  if (buffer_.capacity() < kBufferBytes) buffer_.reserve(kBufferBytes);
  buffer_.append(bytes);
  size_ += bytes.size();
  return WriteFailure::none;
}

}  // namespace zelvoro
