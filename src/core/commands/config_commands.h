#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// The record freshly loaded from config.json (created with the defaults when missing).
Result<nlohmann::json> get_config_command(CommandContext& context, const nlohmann::json&);

// Writes the `configJson` argument to config.json. Nothing else changes: a running server keeps
// the settings it was started with.
Result<nlohmann::json> save_config_command(CommandContext& context,
                                           const nlohmann::json& arguments);

}  // namespace zelvoro
