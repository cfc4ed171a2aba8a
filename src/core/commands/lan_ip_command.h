#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// The machine's LAN IPv4 address: the local address of the route to a public address, learnt
// without sending anything.
Result<nlohmann::json> get_lan_ip_command(CommandContext& context, const nlohmann::json&);

}  // namespace zelvoro
