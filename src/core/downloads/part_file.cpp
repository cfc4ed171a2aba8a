#include "core/downloads/part_file.h"

namespace zelvoro {
namespace {

// Larger writes cost the system less, but not without end: the bytes are copied once more into
// the page cache, and from a buffer larger than the processor's cache that copy reads memory
// instead of the cache (with 4 MiB, a download took half again as long as with this).
constexpr std::size_t kBufferBytes = 256 << 10;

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
