/*
 * Adds the stored weights and the key/value cache at the chosen context size; both the product and
 * the sum stop at the largest 64-bit value instead of wrapping.
 */
#include "core/models/memory_estimate.h"

#include <limits>

namespace zelvoro {

std::optional<MemoryEstimate> estimate_memory(const ModelInfo& model, std::uint64_t context_size) {
  if (!model.usable()) return std::nullopt;
  MemoryEstimate estimate;
  estimate.context_tokens = context_size != 0 ? context_size : model.context_length.value_or(0);
  estimate.weights = model.file_size;
  estimate.total = model.file_size;
  if (model.kv_cache_bytes_per_token) {
    const std::uint64_t per_token = *model.kv_cache_bytes_per_token;
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    // Dividing first detects the overflow without causing it. Zero tokens skip the division and
    // give a cache of 0.
    std::uint64_t cache =
        estimate.context_tokens != 0 && per_token > kMost / estimate.context_tokens
            ? kMost
            : per_token * estimate.context_tokens;
    estimate.kv_cache = cache;
    estimate.total = cache > kMost - estimate.total ? kMost : estimate.total + cache;
  }
  return estimate;
}

}  // namespace zelvoro
