#pragma once

#include <cstdint>
#include <optional>

#include "core/models/model_info.h"

namespace zelvoro {

// What the server needs in memory for a model at a context size: the weights as they are
// stored, plus the key/value cache at 16 bits per element. The settings page and the
// download page show this one figure.
struct MemoryEstimate {
  std::uint64_t weights = 0;
  std::optional<std::uint64_t> kv_cache;  // nothing when the model's metadata does not tell
  std::uint64_t total = 0;
  std::uint64_t context_tokens = 0;
};

// Nothing for a model that cannot be used. A context size of 0 means the trained length.
std::optional<MemoryEstimate> estimate_memory(const ModelInfo& model, std::uint64_t context_size);

}  // namespace zelvoro
