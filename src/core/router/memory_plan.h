#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/config/server_config.h"
#include "core/models/model_info.h"

namespace zelvoro {

// The context a model is served with: its own setting, else the general one.
std::uint32_t served_context(const ServerConfig& config, const std::string& name);

// What a model needs in memory at a context size, as the settings estimate it: its weights
// as stored plus its key/value cache at 16 bits. An automatic context counts the smallest
// the server's fit goes down to (4096 tokens, or the trained length when shorter): the
// server shrinks a longer one where memory is short, so only a model that does not fit even
// then is sure not to fit.
std::uint64_t model_memory_needed(const ModelInfo& model, std::uint32_t context);

// The router's default most models loaded at once, and the smallest context its fit picks.
inline constexpr std::uint32_t kRouterDefaultModelsMax = 4;
inline constexpr std::uint32_t kFitSmallestContext = 4096;

// The most models loaded at once when it follows the machine: as many of the largest of the
// library's models as fit in the memory available now, at least one and at most the router's
// default.
std::uint32_t automatic_models_max(const std::vector<std::uint64_t>& needs,
                                   std::uint64_t available_bytes);

// The refusal of a load that does not fit in the memory available, with the numbers; nothing
// when it fits. `others_loaded` says whether unloading another model would make room.
std::optional<std::string> load_refusal(const std::string& name, std::uint64_t needed,
                                        std::uint64_t available, bool others_loaded);

}  // namespace zelvoro
