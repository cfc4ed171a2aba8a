/*
 * Serves model headers from a map keyed by path, going to disk only when the file's size or
 * modification time differs from the entry's. Lookup and insertion each take the mutex, while the
 * disk read between them runs unlocked, so one slow file does not hold up callers asking for
 * others.
 */
#include "core/models/header_cache.h"

#include <system_error>

#include "core/models/file_byte_source.h"
#include "core/models/gguf_reader.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

// More files than anyone keeps models: past this the cache starts afresh rather than tracking
// which entries are stale.
constexpr std::size_t kMaxEntries = 1024;

ReadHeader read_now(const fs::path& file) {
  std::error_code error;
  if (fs::is_directory(file, error)) return {fail("这是一个文件夹，不是模型文件"), 0};
  auto source = FileByteSource::open(file);
  if (!source) return {fail("无法打开文件：" + source.error()), 0};
  return {read_gguf_header(**source), (*source)->size()};
}

}  // namespace

ReadHeader HeaderCache::read(const fs::path& file) {
  std::error_code size_error;
  std::error_code time_error;
  // Measured before the read: a file that grows while it is read is stored under its old size, so
  // the next call reads it again.
  std::uint64_t size = fs::file_size(file, size_error);
  fs::file_time_type modified = fs::last_write_time(file, time_error);
  // What cannot be measured is not cached.
  if (size_error || time_error) return read_now(file);
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(file);
    if (found != entries_.end() && found->second.size == size &&
        found->second.modified == modified) {
      return found->second.read;
    }
  }
  // Two threads that miss on the same file both read it, and the later insertion replaces the
  // earlier.
  ReadHeader fresh = read_now(file);
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  entries_.insert_or_assign(file, Entry{size, modified, fresh});
  return fresh;
}

void HeaderCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

HeaderCache& header_cache() {
  static HeaderCache cache;
  return cache;
}

}  // namespace zelvoro
