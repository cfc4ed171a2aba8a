#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// "running" while a server is registered, else "stopped"; the page learns "starting" and
// "error" from events only.
Result<nlohmann::json> get_status_command(CommandContext& context, const nlohmann::json&);

// The program's version text.
Result<nlohmann::json> get_app_version_command(CommandContext& context, const nlohmann::json&);

}  // namespace zelvoro
