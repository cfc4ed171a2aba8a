#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"

namespace zelvoro {

// `hub_search {query}`: the hub's repositories with GGUF files matching the query, most
// downloaded first: { "endpoint", "repositories": [{ id, downloads, likes, last_modified,
// license, gated }] }.
void hub_search_command(CommandContext& context, const nlohmann::json& arguments,
                        CommandAnswer answer);

// `hub_files {repo}`: `repo` as the direct entry takes it (owner/name, owner/name:QUANT, or a
// file's address). The repository's .gguf files as choices, each with its verdict against this
// machine, the recommendation, and what the verdicts were measured against.
void hub_files_command(CommandContext& context, const nlohmann::json& arguments,
                       CommandAnswer answer);

}  // namespace zelvoro
