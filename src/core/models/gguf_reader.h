#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/models/byte_source.h"
#include "core/models/gguf_header.h"
#include "core/result.h"

namespace zelvoro {

// The reader stops at this position: no real model's header comes near it, and it bounds the
// work a hostile file can cause.
inline constexpr std::uint64_t kMaxGgufHeaderBytes = 256ull << 20;

// Per-layer values (head counts) are kept for at most this many layers.
inline constexpr std::size_t kMaxGgufLayerValues = 4096;

// Reads the header of a GGUF file (versions 2 and 3): the metadata and the tensor table, never
// the weights. The source is untrusted: every length and count is checked against what is left
// of it before it is used, nothing is allocated by a count from the file, and a file that
// cannot be a usable model gives the reason as a sentence for the user.
Result<GgufHeader> read_gguf_header(ByteSource& source);

// The same for a file on disk; a file that cannot be opened gives the system's reason.
Result<GgufHeader> read_gguf_header(const std::filesystem::path& file);

}  // namespace zelvoro
