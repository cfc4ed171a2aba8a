#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// Where the server stands: "stopped", "starting", "running" or "stopping" (the record's
// status; "error" is only ever an event).
Result<nlohmann::ordered_json> get_status_command(CommandContext& context, const nlohmann::json&);

// The program's version text.
Result<nlohmann::ordered_json> get_app_version_command(CommandContext& context,
                                                       const nlohmann::json&);

}  // namespace zelvoro
