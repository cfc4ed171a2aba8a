/*
 * Tells the page where the program keeps its files and opens those places on the desktop. The path
 * and folder commands look the locations up through app_paths on each call and stop with its error
 * when that fails. To open a folder, a checked name is turned into a path, the directory is
 * created where that is allowed, and open_path hands it to the desktop; the log command joins at
 * that last step with the newest log file. No request supplies a path, at most a name.
 */
#include "core/commands/file_commands.h"

#include <system_error>

#include "core/autostart/autostart_setting.h"
#include "core/commands/command_arguments.h"
#include "core/logs/log_export.h"
#include "core/paths/app_paths.h"
#include "core/platform/paths.h"
#include "core/webui/url_opener.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

// Passed to decode_argument as the decoder, so an unlisted name fails before a path is looked up.
// The list must stay in step with folder_of, whose final return takes a name it does not test for
// as the log folder.
Result<std::string> folder_name(const nlohmann::json& value) {
  if (!value.is_string()) return fail("expected a folder name");
  std::string name = value.get<std::string>();
  for (const char* known : {"config", "models", "webui", "logs", "conversations"}) {
    if (name == known) return name;
  }
  return fail("unknown folder `" + name + "`");
}

fs::path folder_of(const AppPaths& paths, const std::string& name) {
  if (name == "config") return paths.config_file.parent_path();
  // front() needs a non-empty model_dirs; further model folders cannot be opened by name.
  if (name == "models") return paths.model_dirs.front();
  if (name == "webui") return paths.webui_dir;
  if (name == "conversations") return paths.conversation_dir;
  return paths.log_dir;
}

// The desktop's opener for a local file or folder.
Result<nlohmann::ordered_json> open_path(const AppContext& app, const fs::path& path) {
  if (!app.url_opener)
    return fail("无法打开 " + platform::display_path(path) + ": no desktop service");
  if (Status opened = app.url_opener->open(platform::file_url(path)); !opened) {
    return fail("无法打开 " + platform::display_path(path) + ": " + opened.error());
  }
  return nlohmann::ordered_json("opened");
}

}  // namespace

Result<nlohmann::ordered_json> get_app_paths_command(CommandContext& context,
                                                     const nlohmann::json&) {
  auto paths = app_paths(context.app);
  if (!paths) return fail(paths.error());
  auto answer = nlohmann::ordered_json::object();
  answer["layout"] = std::string(layout_name(paths->layout));
  answer["program_dir_unwritable"] = paths->program_dir_unwritable;
  answer["program_dir"] = platform::display_path(paths->program_dir);
  answer["config_file"] = platform::display_path(paths->config_file);
  answer["model_dirs"] = nlohmann::ordered_json::array();
  for (const auto& dir : paths->model_dirs) {
    answer["model_dirs"].push_back(platform::display_path(dir));
  }
  answer["webui_dir"] = platform::display_path(paths->webui_dir);
  answer["log_dir"] = platform::display_path(paths->log_dir);
  answer["conversation_dir"] = platform::display_path(paths->conversation_dir);
  auto place = autostart_place(context.app);
  // An undetermined autostart place gives an empty string and leaves the rest of the answer
  // intact.
  answer["autostart_entry"] = place ? describe_autostart_place(*place) : "";
  return answer;
}

Result<nlohmann::ordered_json> open_folder_command(CommandContext& context,
                                                   const nlohmann::json& arguments) {
  auto name = decode_argument(arguments, "open_folder", "folder", folder_name);
  if (!name) return fail(name.error());
  auto paths = app_paths(context.app);
  if (!paths) return fail(paths.error());
  fs::path folder = folder_of(*paths, *name);
  // The user's folders appear on first use; an installed program folder is never written to.
  std::error_code error;
  // Compares the paths as text: with a program folder /opt/z, /opt/z/models gives "models" and is
  // inside, while /home/u/models gives a path starting with ".." and is outside. An empty result
  // means no relative path exists, which counts as outside.
  fs::path relative = folder.lexically_relative(paths->program_dir);
  bool inside_program = !relative.empty() && *relative.begin() != "..";
  if (paths->layout == Layout::kPortable || !inside_program) {
    fs::create_directories(folder, error);
  }
  return open_path(context.app, folder);
}

Result<nlohmann::ordered_json> open_log_file_command(CommandContext& context,
                                                     const nlohmann::json&) {
  auto folder = log_folder(context.app);
  if (!folder) return fail(folder.error());
  auto file = latest_log_file(*folder);
  if (!file) return fail(file.error());
  return open_path(context.app, *file);
}

}  // namespace zelvoro
