#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_context.h"
#include "core/result.h"

namespace zelvoro {

class ModelHub;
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
  // The model hub and the downloads; the download page's commands fail without it.
  ModelHub* hub = nullptr;
};

// Runs the page's command `name` with its named `arguments` (a JSON object) and gives the JSON
// answer (objects keep their keys in the order they were written), or the error text with which the
// page's call is rejected. Runs on the event thread and never waits for the server.
Result<nlohmann::ordered_json> handle_command(CommandContext& context, std::string_view name,
                                              const nlohmann::json& arguments);

// How a command that waits on the network answers: exactly once, from another thread.
using CommandAnswer = std::function<void(Result<nlohmann::ordered_json>)>;

// Starts the command `name` if it is one that waits on the network (hub_search, hub_files): it
// runs off the event thread and answers through `answer`. False, with nothing started, for
// every other name; handle_command runs those.
bool start_background_command(CommandContext& context, std::string_view name,
                              const nlohmann::json& arguments, CommandAnswer answer);

}  // namespace zelvoro
