#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// One command: its exact name and its body, which gets the named arguments of the call.
using CommandBody = Result<nlohmann::json> (*)(CommandContext& context,
                                               const nlohmann::json& arguments);
struct CommandRow {
  std::string_view name;
  CommandBody body;
};

// Every command the page or the tray can send.
std::span<const CommandRow> command_table();

}  // namespace zelvoro
