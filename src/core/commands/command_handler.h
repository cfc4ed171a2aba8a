#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_context.h"
#include "core/result.h"

namespace zelvoro {

struct ServerProcess;
class WebUiServer;

// Everything a command may touch: the application handle and the two managed records.
struct CommandContext {
  AppContext app;
  ServerProcess& server;
  WebUiServer& webui;
};

// Runs the page's command `name` with its named `arguments` (a JSON object) and gives the JSON
// answer, or the error text with which the page's call is rejected. Runs on the event thread
// and never waits for the server.
Result<nlohmann::json> handle_command(CommandContext& context, std::string_view name,
                                      const nlohmann::json& arguments);

}  // namespace zelvoro
