#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// The server an earlier Zelvoro left running, as {"pid", "port"}, or null.
Result<nlohmann::ordered_json> get_leftover_server_command(CommandContext& context,
                                                           const nlohmann::json&);

// Ends the leftover server named by the argument `pid` in the background and answers
// "stopping"; rejected when no such leftover runs (any more).
Result<nlohmann::ordered_json> stop_leftover_server_command(CommandContext& context,
                                                            const nlohmann::json& arguments);

}  // namespace zelvoro
