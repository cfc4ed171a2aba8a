#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// The models in the model folders and the configured model's folder, read from their headers,
// with the one a start would use marked: { "folders": [...], "models": [...] }.
Result<nlohmann::ordered_json> list_models_command(CommandContext& context, const nlohmann::json&);

// One model by the `path` argument, resolved as the start resolves `model_path`; an empty path
// stands for the model the search finds, and no `path` for the model a start would use now
// with the saved configuration. A model that cannot be used is an answer too, with its reason
// in "problem".
Result<nlohmann::ordered_json> inspect_model_command(CommandContext& context,
                                                     const nlohmann::json& arguments);

// What the model at `path` (as inspect_model takes it) needs in memory at `context_size` (0:
// its trained length): { weights, kv_cache (null when unknown), total, context_tokens }, the
// figure the settings and the download page both show; null for a model that cannot be used.
Result<nlohmann::ordered_json> estimate_memory_command(CommandContext& context,
                                                       const nlohmann::json& arguments);

// Makes the model at `path` the configured one (config.json's `model_path`), as a path relative
// to the executable folder when it lies inside it; refuses a model that cannot be used. Answers
// the model.
Result<nlohmann::ordered_json> select_model_command(CommandContext& context,
                                                    const nlohmann::json& arguments);

// { "total_bytes", "available_bytes" } of the machine's memory.
Result<nlohmann::ordered_json> get_system_memory_command(CommandContext& context,
                                                         const nlohmann::json&);

}  // namespace zelvoro
