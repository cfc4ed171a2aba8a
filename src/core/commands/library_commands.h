#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/models/model_library.h"
#include "core/result.h"

namespace zelvoro {

// Library mode: asks the running router to load the model `name` and answers its state
// ("loading", or "loaded" when it already is); the load's course follows as
// "model-state-event". A model that does not fit in the memory available (on the CPU, where
// that is known) is refused with the numbers before the router is asked.
Result<nlohmann::ordered_json> load_model_command(CommandContext& context,
                                                  const nlohmann::json& arguments);
// Asks the router to unload `name`; answers its state at once ("unloaded" follows).
Result<nlohmann::ordered_json> unload_model_command(CommandContext& context,
                                                    const nlohmann::json& arguments);

// In library mode, each model of `answer` (list_models) gains "served_name" (what requests put
// in "model"; null for one the router cannot serve) and "state" (with "progress" and "reason"
// where they apply), and the answer gains "serve_mode", "serving" and "loaded_count".
void add_library_states(nlohmann::ordered_json& answer, const ModelLibrary& library,
                        const ServerConfig& config, const CommandContext& context);

}  // namespace zelvoro
