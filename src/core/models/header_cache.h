#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/models/gguf_header.h"
#include "core/result.h"

namespace zelvoro {

// A model file's header as read, and the file's size; the reason for the user when it cannot
// be read.
struct ReadHeader {
  Result<GgufHeader> header = fail("");
  std::uint64_t file_size = 0;
};

// Headers already read, by file. The library is listed again whenever the dashboard is shown or
// the window gets the focus back, and a large vocabulary makes a header megabytes long: a file
// whose size and modification time have not changed is not read again.
class HeaderCache {
 public:
  ReadHeader read(const std::filesystem::path& file);
  void clear();

 private:
  struct Entry {
    std::uint64_t size;
    std::filesystem::file_time_type modified;
    ReadHeader read;
  };
  std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;
};

// The one cache of the process.
HeaderCache& header_cache();

}  // namespace zelvoro
