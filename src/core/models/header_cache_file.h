#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/gguf_header.h"

namespace zelvoro {

// The headers the library has read, kept in the user's data folder so that the first listing
// after a start reads only the files that changed since.
inline constexpr std::string_view kHeaderCacheFileName = "model-headers.json";

// Bumped whenever GgufHeader, the reader's rules or this format change: a file of another
// version is dropped whole, and every header read again.
inline constexpr std::uint32_t kHeaderCacheFormatVersion = 1;

// More entries than this are never written, and a file with more is not taken in.
inline constexpr std::size_t kMaxCachedHeaders = 2048;

// A file longer than this is not taken in; a written file stops short of it. A real entry is
// well under 2 KiB (per-layer head counts are the only part that grows with the model).
inline constexpr std::size_t kMaxHeaderCacheFileBytes = 16u << 20;

// One model file's header, and the size and modification time it was read at.
struct CachedHeader {
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified;
  GgufHeader header;

  bool operator==(const CachedHeader&) const = default;
};

// The file's bytes. Entries whose path is not absolute or has no exact UTF-8 form are left
// out, and so are the entries after the first kMaxCachedHeaders, or those that would take the
// file past kMaxHeaderCacheFileBytes.
std::string format_header_cache(const std::vector<CachedHeader>& entries);

// The entries of a file that may be anything: corrupt, cut short, hand-edited or of another
// version. An entry with anything wrong (a missing field, a wrong type, a number out of its
// range, a value the reader never gives, a path given twice) is left out; a file that is not
// this version's JSON gives none.
std::vector<CachedHeader> parse_header_cache(std::string_view bytes);

}  // namespace zelvoro
