#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// The record freshly loaded from config.json (created with the defaults when missing). The
// page asks for it once it has subscribed to the events, so the problems with the file that
// were told before are told again then (once).
Result<nlohmann::ordered_json> get_config_command(CommandContext& context, const nlohmann::json&);

// Writes the `configJson` argument to config.json and makes the autostart entry follow
// `start_with_session`. Nothing else changes: a running server keeps the settings it was started
// with.
Result<nlohmann::ordered_json> save_config_command(CommandContext& context,
                                                   const nlohmann::json& arguments);

}  // namespace zelvoro
