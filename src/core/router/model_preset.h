#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/server_config.h"
#include "core/result.h"
#include "core/router/served_names.h"

namespace zelvoro {

// The preset file that tells the router its models: a "[*]" section with the user's settings
// for every model, then one section per model with its file and its own settings. Keys are
// the server's long flags without dashes; a model's vision projector is its "mmproj". Left out
// where the choice is the server's: the context when it is automatic, the GPU layers when
// automatic. On the CPU back end, and for models in `on_cpu` (those that fell back), the models use
// no GPU at all ("device = none"). `models` must come from served_models (names and paths a preset
// can carry).
std::string preset_text(const ServerConfig& config, std::string_view backend,
                        const std::vector<ServedModel>& models,
                        const std::set<std::string>& on_cpu = {});

// The preset file of a launch: "router-models.ini" in `folder`, written whole (a temporary
// file renamed into place).
inline constexpr std::string_view kPresetFileName = "router-models.ini";
Result<std::filesystem::path> write_preset_file(const std::filesystem::path& folder,
                                                const std::string& text);

}  // namespace zelvoro
