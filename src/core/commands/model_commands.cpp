/*
 * Lists, inspects and selects model files and reports the machine's memory. Selecting resolves the
 * path, checks the file's header information and only then rewrites the saved configuration, so a
 * refused model leaves it unchanged. Inspecting takes the same resolving step but writes nothing,
 * and describes an unusable model in its answer instead of failing. The listing reads the saved
 * configuration on each call, so it follows the latest selection.
 */
#include "core/commands/model_commands.h"

#include <iostream>
#include <string>

#include "core/commands/command_arguments.h"
#include "core/commands/library_commands.h"
#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/models/model_info.h"
#include "core/models/model_info_json.h"
#include "core/models/model_library.h"
#include "core/paths/app_paths.h"
#include "core/platform/memory.h"
#include "core/platform/paths.h"
#include "core/server/locate.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

Result<std::string> text_argument(const nlohmann::json& value) {
  if (!value.is_string()) return fail("expected a string");
  return value.get<std::string>();
}

// The path as config.json should keep it: relative to the executable folder when the model
// lies inside it, so that the portable folder can move.
std::string path_to_keep(const fs::path& model, const AppContext& app) {
  std::error_code error;
  fs::path absolute = fs::absolute(model, error);
  if (auto folder = executable_folder(app)) {
    fs::path relative = absolute.lexically_relative(fs::absolute(*folder, error));
    // With the executable in /opt/z, /opt/z/models/a.gguf is kept as models/a.gguf, while
    // /data/a.gguf yields a path starting with ".." and is kept absolute.
    if (!relative.empty() && *relative.begin() != "..") return platform::display_path(relative);
  }
  return platform::display_path(absolute);
}

}  // namespace

Result<nlohmann::ordered_json> list_models_command(CommandContext& context, const nlohmann::json&) {
  ServerConfig config = load_app_config(context.app);
  auto library = model_library(config, context.app);
  if (!library) return fail(library.error());
  auto answer = model_library_to_json(*library);
  // Needs the very library the answer was built from, as the states are matched to the models by
  // index.
  add_library_states(answer, *library, config, context);
  return answer;
}

Result<nlohmann::ordered_json> inspect_model_command(CommandContext& context,
                                                     const nlohmann::json& arguments) {
  // Without a path: the model a start would use now, from the saved configuration.
  ServerConfig config;
  if (arguments.is_object() && arguments.contains("path")) {
    auto path = decode_argument(arguments, "inspect_model", "path", text_argument);
    if (!path) return fail(path.error());
    // Only the path is set and the other settings keep their defaults, so an empty path falls
    // through to find_model below without the saved configuration.
    config.model_path = *path;
  } else {
    config = load_app_config(context.app);
  }
  if (!config.model_path.empty()) {
    auto resolved = resolve_model_path(config.model_path, context.app);
    if (!resolved) return fail(resolved.error());
    // Resolving can succeed without finding a file. The path as given is then inspected, so that
    // the answer still concerns what was asked for.
    return model_info_to_json(
        inspect_model_file(resolved->value_or(platform::path_from_utf8(config.model_path))));
  }
  auto found = find_model(config, context.app);
  if (!found) {
    // Finding no model is an answer too: an otherwise untouched ModelInfo that carries only the
    // reason.
    ModelInfo none;
    none.problem = "没有找到模型文件";
    return model_info_to_json(none);
  }
  return model_info_to_json(inspect_model_file(*found));
}

Result<nlohmann::ordered_json> select_model_command(CommandContext& context,
                                                    const nlohmann::json& arguments) {
  auto path = decode_argument(arguments, "select_model", "path", text_argument);
  if (!path) return fail(path.error());
  auto resolved = resolve_model_path(*path, context.app);
  if (!resolved) return fail(resolved.error());
  // Two layers: the Result holds an error of the resolving itself, the optional inside it is empty
  // when no file was found.
  if (!*resolved) return fail("选择模型失败: 文件不存在");
  ModelInfo model = inspect_model_file(**resolved);
  if (!model.usable()) return fail("选择模型失败: " + model.problem);

  // The whole configuration is loaded and written back with one field changed, so the other
  // settings survive the selection.
  ServerConfig config = load_app_config(context.app);
  config.model_path = path_to_keep(model.path, context.app);
  if (Status written = write_config(config, config_file_location(context.app)); !written) {
    tell_config_notice(context.app, "保存配置失败: " + written.error());
    return fail("保存配置失败: " + written.error());
  }
  std::cerr << "[models] selected model: " + config.model_path + "\n" << std::flush;
  return model_info_to_json(model);
}

Result<nlohmann::ordered_json> get_system_memory_command(CommandContext&, const nlohmann::json&) {
  auto memory = platform::system_memory();
  if (!memory) return fail(memory.error());
  return nlohmann::ordered_json{{"total_bytes", memory->total_bytes},
                                {"available_bytes", memory->available_bytes}};
}

}  // namespace zelvoro
