#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// Hands the start to a background thread and answers "starting" at once; rejected with the
// reason when a start, a server or a stop is already there.
Result<nlohmann::ordered_json> start_server_command(CommandContext& context, const nlohmann::json&);

// Hands the stop to a background thread and answers "stopping" at once.
Result<nlohmann::ordered_json> stop_server_command(CommandContext& context, const nlohmann::json&);

// Serves the webui folder (if it is not served yet) and opens it in the browser: "opened".
Result<nlohmann::ordered_json> launch_webui_command(CommandContext& context, const nlohmann::json&);

// Opens the inference server's own web page (its address as a browser here reaches it, from the
// stored host and port) in the browser; answers the address opened.
Result<nlohmann::ordered_json> open_server_page_command(CommandContext& context,
                                                        const nlohmann::json&);

}  // namespace zelvoro
