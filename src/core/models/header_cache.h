#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// How a header is read from a model file.
using HeaderReader = std::function<ReadHeader(const std::filesystem::path& file)>;

// The header of the file on disk, or why there is none.
ReadHeader read_header_from_disk(const std::filesystem::path& file);

// Headers already read, by file. The library is listed again whenever the dashboard is shown or
// the window gets the focus back, and a large vocabulary makes a header megabytes long: a file
// whose size and modification time have not changed is not read again. Kept in a file too
// (header_cache_file.h), so that a start after the first reads only what changed.
class HeaderCache {
 public:
  explicit HeaderCache(HeaderReader reader = read_header_from_disk);

  ReadHeader read(const std::filesystem::path& file);

  // Takes in the headers kept in `file`, once per file (what was read since is newer and stays),
  // and makes it the file save() writes. A file that cannot be read, or is corrupt, gives
  // nothing: those headers are read from the models again.
  void keep_in(const std::filesystem::path& file);

  // Writes the kept file, whole, when headers were read since it was last written or taken in;
  // without that it does nothing. Entries whose model file is gone or has changed are left out.
  Status save();

  // Forgets every header, and which file was taken in (the file itself stays).
  void clear();

 private:
  struct Entry {
    std::uint64_t size;
    std::filesystem::file_time_type modified;
    ReadHeader read;
  };
  HeaderReader reader_;
  std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;
  std::filesystem::path kept_file_;
  bool unsaved_ = false;
  // Held for a whole save, so that two saves write their snapshots in the order they took them.
  std::mutex save_mutex_;
};

// The one cache of the process.
HeaderCache& header_cache();

}  // namespace zelvoro
