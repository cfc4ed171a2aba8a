#pragma once

#include <filesystem>
#include <vector>

#include "core/app_context.h"
#include "core/paths/layout.h"
#include "core/platform/user_folders.h"
#include "core/result.h"

namespace zelvoro {

// Zelvoro's own folders inside the user's configuration and data folders.
struct UserFolders {
  std::filesystem::path config;
  std::filesystem::path data;
};

// Where every file of this copy lives. The one answer that the configuration, the server's
// model search, the WebUI server, the kept logs and the settings page all ask for.
struct AppPaths {
  Layout layout = Layout::kPortable;
  // The executable's folder: llama/ and what a package ships (its models/ and webui/).
  std::filesystem::path program_dir;
  std::filesystem::path config_file;
  // The folder the user's own files go to: the program folder when portable.
  std::filesystem::path data_dir;
  // Searched for .gguf files in this order; the first is where the user's models go.
  std::vector<std::filesystem::path> model_dirs;
  std::filesystem::path webui_dir;
  std::filesystem::path log_dir;
  // The chat page's conversations (one file each) and, beside that folder, its presets.
  std::filesystem::path conversation_dir;
  std::filesystem::path presets_file;
  // Installed only because the program's folder cannot be written (no marker): a portable
  // folder on a read-only medium or of another user.
  bool program_dir_unwritable = false;
};

// The rules. Portable: everything beside the executable, models also in its folder itself.
// Installed: config.json in the user's configuration folder; models in the user's data folder,
// then in the installed models/; the user's own webui/ when there is one, else the installed
// one; logs, conversations and presets in the user's data folder. Only the webui choice looks at
// the disk.
AppPaths resolve_app_paths(const std::filesystem::path& program_dir, Layout layout,
                           const UserFolders& user);

// Zelvoro's folders in the user's folders as the platform names them.
Result<UserFolders> user_folders(const platform::EnvironmentLookup& environment);

// The paths of the running copy: its executable folder (the handle's), the layout found there
// and, for an installed copy, the user's folders from the handle's environment. Fails when the
// executable's folder is not known, or for an installed copy when the user's folders are not.
Result<AppPaths> app_paths(const AppContext& app);

// config.json of the running copy; for an installed copy its folder is created first. The
// relative "config.json" when the paths are not known, as before there were installed copies.
std::filesystem::path config_file_location(const AppContext& app);

// The folders searched for models, in order.
Result<std::vector<std::filesystem::path>> model_folders(const AppContext& app);

Result<std::filesystem::path> webui_folder(const AppContext& app);
Result<std::filesystem::path> log_folder(const AppContext& app);

}  // namespace zelvoro
