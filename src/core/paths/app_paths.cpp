/*
 * Decides where the program keeps its configuration, models, logs and other data, depending on
 * whether it runs as a portable or an installed copy. app_paths() finds the program folder and the
 * layout, asks for the user's folders if the layout needs them, and lets resolve_app_paths() put
 * the paths together. The functions after it each run that whole chain again and pick out one
 * path, so nothing is cached between calls.
 */
#include "core/paths/app_paths.h"

#include <system_error>

namespace zelvoro {

namespace fs = std::filesystem;

// In the portable layout `user` is not read and may be empty. The disk is looked at only in the
// installed layout, for the web UI folder.
AppPaths resolve_app_paths(const fs::path& program_dir, Layout layout, const UserFolders& user) {
  AppPaths paths;
  paths.layout = layout;
  paths.program_dir = program_dir;
  if (layout == Layout::kPortable) {
    paths.config_file = program_dir / "config.json";
    paths.data_dir = program_dir;
    paths.model_dirs = {program_dir / "models", program_dir};
    paths.webui_dir = program_dir / "webui";
    paths.log_dir = program_dir / "logs";
    paths.conversation_dir = program_dir / "conversations";
    paths.presets_file = program_dir / "presets.json";
    return paths;
  }
  paths.config_file = user.config / "config.json";
  paths.data_dir = user.data;
  paths.model_dirs = {user.data / "models", program_dir / "models"};
  std::error_code error;
  // The error_code form does not throw; a folder that is missing or cannot be examined counts as
  // absent, and the program's own copy is used.
  bool own_webui = fs::is_directory(user.data / "webui", error);
  paths.webui_dir = own_webui ? user.data / "webui" : program_dir / "webui";
  paths.log_dir = user.data / "logs";
  paths.conversation_dir = user.data / "conversations";
  paths.presets_file = user.data / "presets.json";
  return paths;
}

Result<UserFolders> user_folders(const platform::EnvironmentLookup& environment) {
  auto base = platform::user_base_folders(environment);
  if (!base) return fail(base.error());
  return UserFolders{base->config / platform::kUserFolderName,
                     base->data / platform::kUserFolderName};
}

Result<AppPaths> app_paths(const AppContext& app) {
  auto program_dir = executable_folder(app);
  if (!program_dir) return fail(program_dir.error());
  Layout layout = detect_layout(*program_dir);
  UserFolders user;
  // A portable copy needs nothing of the user's folders, and works where they are not known.
  if (layout == Layout::kInstalled) {
    // A lookup supplied in `app` takes the place of the real environment variables.
    auto found = user_folders(app.environment ? app.environment : platform::environment_variable);
    if (!found) return fail("Cannot find the user's folders: " + found.error());
    user = std::move(*found);
  }
  AppPaths paths = resolve_app_paths(*program_dir, layout, user);
  std::error_code error;
  // Judged by the marker file alone, without trying to write. A failed check counts as a missing
  // marker.
  paths.program_dir_unwritable =
      layout == Layout::kInstalled && !fs::exists(*program_dir / kInstalledMarkerName, error);
  return paths;
}

fs::path config_file_location(const AppContext& app) {
  auto paths = app_paths(app);
  // There is no error to return here, so a failure gives a relative name, which resolves against
  // the current directory.
  if (!paths) return "config.json";
  if (paths->layout == Layout::kInstalled) {
    std::error_code ignored;
    // The path is returned even if its folder could not be created.
    fs::create_directories(paths->config_file.parent_path(), ignored);
  }
  return paths->config_file;
}

Result<std::vector<fs::path>> model_folders(const AppContext& app) {
  auto paths = app_paths(app);
  if (!paths) return fail(paths.error());
  return std::move(paths->model_dirs);
}

Result<fs::path> webui_folder(const AppContext& app) {
  auto paths = app_paths(app);
  if (!paths) return fail(paths.error());
  return std::move(paths->webui_dir);
}

Result<fs::path> log_folder(const AppContext& app) {
  auto paths = app_paths(app);
  if (!paths) return fail(paths.error());
  return std::move(paths->log_dir);
}

}  // namespace zelvoro
