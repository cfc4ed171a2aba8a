#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// One command: its exact name and its body, which gets the named arguments of the call.
using CommandBody = Result<nlohmann::ordered_json> (*)(CommandContext& context,
                                                       const nlohmann::json& arguments);
struct CommandRow {
  std::string_view name;
  CommandBody body;
};

// Every command the page or the tray can send.
std::span<const CommandRow> command_table();

// The commands that wait on the network: the body starts the work and returns; the work
// answers later, once.
using BackgroundCommandBody = void (*)(CommandContext& context, const nlohmann::json& arguments,
                                       CommandAnswer answer);
struct BackgroundCommandRow {
  std::string_view name;
  BackgroundCommandBody body;
};
std::span<const BackgroundCommandRow> background_command_table();

}  // namespace zelvoro
