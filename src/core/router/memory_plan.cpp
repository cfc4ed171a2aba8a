/*
 * Estimates what models need in memory and decides from that how many may be loaded and whether a
 * load is refused. The context chosen for a model sets the size of its cache estimate, and the
 * resulting byte counts are what the limit and the refusal compare with the available memory.
 */
#include "core/router/memory_plan.h"

#include <algorithm>

#include "core/models/size_text.h"

namespace zelvoro {

std::uint32_t served_context(const ServerConfig& config, const std::string& name) {
  if (auto own = config.model_settings.find(name); own != config.model_settings.end()) {
    if (own->second.context_size) return *own->second.context_size;
  }
  return config.context_size;
}

std::uint64_t model_memory_needed(const ModelInfo& model, std::uint32_t context) {
  std::uint64_t tokens = context;
  if (context == kAutomaticContext) {
    // A model trained for 2048 tokens counts 2048 here, one of unknown length 4096.
    tokens = std::min<std::uint64_t>(kFitSmallestContext,
                                     model.context_length.value_or(kFitSmallestContext));
  }
  // An unknown cache size counts as 0, which leaves the file size alone as the estimate.
  std::uint64_t cache = model.kv_cache_bytes_per_token.value_or(0) * tokens;
  return model.file_size + cache;
}

std::uint32_t automatic_models_max(const std::vector<std::uint64_t>& needs,
                                   std::uint64_t available_bytes) {
  std::uint64_t largest = 0;
  for (auto need : needs) largest = std::max(largest, need);
  // No models, or none with a known size: this also keeps the division below from dividing by
  // zero.
  if (largest == 0) return kRouterDefaultModelsMax;
  // Needs of 3 and 5 GB with 12 GB available give 12 / 5 = 2; with 4 GB the 0 is raised to 1.
  std::uint64_t fitting = available_bytes / largest;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(fitting, 1, kRouterDefaultModelsMax));
}

std::optional<std::string> load_refusal(const std::string& name, std::uint64_t needed,
                                        std::uint64_t available, bool others_loaded) {
  // An exact fit is accepted.
  if (needed <= available) return std::nullopt;
  std::string text = "内存不足，无法加载 " + name + ": 需要约 " + format_byte_count(needed) +
                     "，当前可用 " + format_byte_count(available);
  if (others_loaded) text += "。可以先卸载其他模型";
  return text;
}

}  // namespace zelvoro
