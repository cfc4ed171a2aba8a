#pragma once

#include <nlohmann/json.hpp>

#include "core/commands/command_handler.h"
#include "core/result.h"

namespace zelvoro {

// Where this copy keeps its files, for the settings page: {layout ("portable" or "installed"),
// program_dir_unwritable (installed only because the program's folder cannot be written),
// program_dir, config_file, model_dirs (in search order), webui_dir, log_dir, autostart_entry}.
Result<nlohmann::ordered_json> get_app_paths_command(CommandContext& context,
                                                     const nlohmann::json&);

// Opens one of the folders by its name (`folder`: "config", "models", "webui" or "logs") in the
// desktop's file manager: "opened". A user folder that does not exist yet is created first. The
// page names a folder, never a path.
Result<nlohmann::ordered_json> open_folder_command(CommandContext& context,
                                                   const nlohmann::json& arguments);

// Opens the newest session's kept log with the desktop's program for text files: "opened".
Result<nlohmann::ordered_json> open_log_file_command(CommandContext& context,
                                                     const nlohmann::json&);

}  // namespace zelvoro
