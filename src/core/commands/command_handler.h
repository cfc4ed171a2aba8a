#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_context.h"
#include "core/result.h"

namespace zelvoro {

class ServerProcess;
class WebUiServer;

// Where `get_lan_ip` points its probe: a public DNS resolver. Connecting a UDP socket only makes
// the system pick a route, and with it the local address; no datagram leaves the machine.
inline constexpr std::string_view kLanProbeAddress = "8.8.8.8";

// Everything a command may touch: the application handle and the two managed records.
struct CommandContext {
  AppContext app;
  ServerProcess& server;
  WebUiServer& webui;
  // Tests probe the route to 127.0.0.1 instead.
  std::string lan_probe_ip = std::string(kLanProbeAddress);
};

// Runs the page's command `name` with its named `arguments` (a JSON object) and gives the JSON
// answer (objects keep their keys in the order they were written), or the error text with which the
// page's call is rejected. Runs on the event thread and never waits for the server.
Result<nlohmann::ordered_json> handle_command(CommandContext& context, std::string_view name,
                                              const nlohmann::json& arguments);

}  // namespace zelvoro
