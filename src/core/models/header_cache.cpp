#include "core/models/header_cache.h"

#include <system_error>
#include <utility>
#include <vector>

#include "core/config/temporary_files.h"
#include "core/config/whole_file.h"
#include "core/models/file_byte_source.h"
#include "core/models/gguf_reader.h"
#include "core/models/header_cache_file.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

// More files than anyone keeps models: past this the cache starts afresh rather than tracking
// which entries are stale.
constexpr std::size_t kMaxEntries = 1024;
static_assert(kMaxEntries <= kMaxCachedHeaders);

struct FileStamp {
  std::uint64_t size;
  fs::file_time_type modified;
};

std::optional<FileStamp> stamp_of(const fs::path& file) {
  std::error_code size_error;
  std::error_code time_error;
  std::uint64_t size = fs::file_size(file, size_error);
  fs::file_time_type modified = fs::last_write_time(file, time_error);
  if (size_error || time_error) return std::nullopt;
  return FileStamp{size, modified};
}

}  // namespace

ReadHeader read_header_from_disk(const fs::path& file) {
  std::error_code error;
  if (fs::is_directory(file, error)) return {fail("这是一个文件夹，不是模型文件"), 0};
  auto source = FileByteSource::open(file);
  if (!source) return {fail("无法打开文件：" + source.error()), 0};
  return {read_gguf_header(**source), (*source)->size()};
}

HeaderCache::HeaderCache(HeaderReader reader) : reader_(std::move(reader)) {}

ReadHeader HeaderCache::read(const fs::path& file) {
  auto stamp = stamp_of(file);
  // What cannot be measured is not cached.
  if (!stamp) return reader_(file);
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(file);
    if (found != entries_.end() && found->second.size == stamp->size &&
        found->second.modified == stamp->modified) {
      return found->second.read;
    }
  }
  ReadHeader fresh = reader_(file);
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  // Only headers are kept across starts, not the reasons a file could not be read: those are
  // mostly passing (a model still being copied in, a file locked or not readable for a while),
  // and their wording belongs to the version that wrote it. Such a file is read again at the
  // next start, which for a file that stops early is cheap, and a file that is still growing
  // does not cause a write at every listing.
  if (fresh.header) unsaved_ = true;
  entries_.insert_or_assign(file, Entry{stamp->size, stamp->modified, fresh});
  return fresh;
}

void HeaderCache::keep_in(const fs::path& file) {
  {
    std::lock_guard lock(mutex_);
    if (kept_file_ == file) return;
  }
  std::vector<CachedHeader> kept;
  std::error_code error;
  if (fs::is_regular_file(file, error)) {
    if (auto bytes = read_whole_file(file, kMaxHeaderCacheFileBytes + 1)) {
      kept = parse_header_cache(*bytes);
    }
  }
  std::lock_guard lock(mutex_);
  // Two listings at once: the one that took it in first has.
  if (kept_file_ == file) return;
  kept_file_ = file;
  for (CachedHeader& entry : kept) {
    if (entries_.size() >= kMaxEntries) break;
    std::uint64_t size = entry.size;
    entries_.try_emplace(std::move(entry.file),
                         Entry{size, entry.modified, ReadHeader{std::move(entry.header), size}});
  }
}

Status HeaderCache::save() {
  std::lock_guard saving(save_mutex_);
  fs::path file;
  std::vector<CachedHeader> entries;
  {
    std::lock_guard lock(mutex_);
    if (!unsaved_ || kept_file_.empty()) return {};
    file = kept_file_;
    unsaved_ = false;
    entries.reserve(entries_.size());
    for (const auto& [path, entry] : entries_) {
      if (entry.read.header) {
        entries.push_back(CachedHeader{path, entry.size, entry.modified, *entry.read.header});
      }
    }
  }
  std::erase_if(entries, [](const CachedHeader& entry) {
    auto stamp = stamp_of(entry.file);
    return !stamp || stamp->size != entry.size || stamp->modified != entry.modified;
  });
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  remove_stale_temporaries(file);
  // The paths of the user's models are the user's business.
  Status written =
      replace_whole_file(file, format_header_cache(entries), platform::FileAccess::kOwnerOnly);
  // Not marked unsaved again: a folder that cannot be written would otherwise be tried at every
  // listing. The next header read tries again.
  if (!written) {
    return fail("cannot write " + platform::display_path(file) + ": " + written.error());
  }
  return {};
}

void HeaderCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  kept_file_.clear();
  unsaved_ = false;
}

HeaderCache& header_cache() {
  static HeaderCache cache;
  return cache;
}

}  // namespace zelvoro
