/*
 * Loads and unloads models through the running server's ModelBoard and adds the models' states to
 * the library listing. Both requests answer the state the board returns at once. A load for the
 * CPU is first weighed against the available memory. The listing joins the models on disk with the
 * names served_models gives them, then looks each name up on the board.
 */
#include "core/commands/library_commands.h"

#include <map>

#include "core/commands/command_arguments.h"
#include "core/platform/memory.h"
#include "core/platform/paths.h"
#include "core/router/memory_plan.h"
#include "core/router/model_board.h"
#include "core/router/served_names.h"
#include "core/server/server_process.h"

namespace zelvoro {
namespace {

Result<std::string> name_argument(const nlohmann::json& value) {
  if (!value.is_string()) return fail("expected a string");
  return value.get<std::string>();
}

// Copies the payload key by key, because model_state_payload returns plain json while the commands
// answer ordered_json.
nlohmann::ordered_json state_answer(const ModelView& view) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  nlohmann::json payload = model_state_payload(view);
  for (const auto& [key, value] : payload.items()) answer[key] = value;
  return answer;
}

}  // namespace

Result<nlohmann::ordered_json> load_model_command(CommandContext& context,
                                                  const nlohmann::json& arguments) {
  auto name = decode_argument(arguments, "load_model", "name", name_argument);
  if (!name) return fail(name.error());
  ModelBoard board = context.server.models();
  auto view = board.view(*name);
  // Tested before the view, so that a server outside library mode is reported as such and not as a
  // missing model.
  if (!board.serving()) return fail("服务器未在模型库模式下运行");
  if (!view) return fail("没有名为 " + *name + " 的模型");
  // Only a model at rest is weighed against free memory. One that is loading or loaded already
  // takes its share, and counting it again could refuse a repeated request.
  bool idle = view->state == ModelState::kUnloaded || view->state == ModelState::kFailed;
  // Only the CPU's memory is known here: what a GPU holds is the server's own fit to decide.
  if (idle && !board.may_use_gpu(*name)) {
    auto needed = board.memory_needed(*name);
    auto memory = platform::system_memory();
    // When either figure is unknown there is nothing to compare, and the request goes on to the
    // router.
    if (needed && memory) {
      if (auto refusal = load_refusal(*name, *needed, memory->available_bytes,
                                      !board.memory_in_use().empty())) {
        context.app.log("[模型] " + *refusal);
        return fail(*refusal);
      }
    }
  }
  auto requested = board.request_load(*name);
  if (!requested) return fail(requested.error());
  return state_answer(*requested);
}

Result<nlohmann::ordered_json> unload_model_command(CommandContext& context,
                                                    const nlohmann::json& arguments) {
  auto name = decode_argument(arguments, "unload_model", "name", name_argument);
  if (!name) return fail(name.error());
  auto requested = context.server.models().request_unload(*name);
  if (!requested) return fail(requested.error());
  return state_answer(*requested);
}

void add_library_states(nlohmann::ordered_json& answer, const ModelLibrary& library,
                        const ServerConfig& config, const CommandContext& context) {
  bool library_mode = config.serve_mode == kServeLibrary;
  ModelBoard board = context.server.models();
  bool serving = board.serving();
  answer["serve_mode"] = library_mode ? kServeLibrary : kServeSingle;
  answer["serving"] = serving;
  answer["loaded_count"] = board.loaded_count();
  // Both are tested because the configuration and the running server can differ: with single mode
  // configured while a router still serves, the states are still added.
  if (!library_mode && !serving) return;

  std::vector<std::pair<std::filesystem::path, std::string>> left_out;
  std::map<std::filesystem::path, std::string> names;
  for (const auto& served : served_models(library.models, library.folders, &left_out)) {
    names[served.path] = served.name;
  }
  std::map<std::filesystem::path, std::string> problems(left_out.begin(), left_out.end());
  for (std::size_t index = 0; index < library.models.size(); ++index) {
    // Relies on answer["models"] holding the same models in the same order as library.models;
    // sorting or filtering one of them alone would attach states to the wrong entries.
    auto& entry = answer["models"][index];
    const ModelInfo& model = library.models[index];
    auto name = names.find(model.path);
    if (name == names.end()) {
      entry["served_name"] = nullptr;
      // A model without a served name is marked failed only when served_models gave a reason for
      // leaving it out.
      if (auto problem = problems.find(model.path); problem != problems.end()) {
        entry["state"] = "failed";
        entry["reason"] = problem->second;
      }
      continue;
    }
    entry["served_name"] = name->second;
    ModelView view{name->second, ModelState::kUnloaded, std::nullopt, ""};
    // The unloaded view above stands when nothing is serving or when the board does not know the
    // name.
    if (serving) view = board.view(name->second).value_or(view);
    nlohmann::json payload = model_state_payload(view);
    for (const auto& [key, value] : payload.items()) {
      // The name is already in "served_name"; copying it would also set the entry's own "name".
      if (key != "name") entry[key] = value;
    }
    if (view.context_per_slot) entry["context_per_slot"] = *view.context_per_slot;
    if (view.gpu_model_bytes) entry["gpu_model_bytes"] = *view.gpu_model_bytes;
  }
}

}  // namespace zelvoro
