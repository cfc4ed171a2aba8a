/*
 * Maps command names to the functions that run them, in two constant tables: one for bodies that
 * return their answer, one for bodies that are given a callback and answer later. The lookups in
 * command_handler.cpp walk the rows from the top and stop at the first match, so a second row with
 * the same name in a table would never run.
 */
#include "core/commands/command_table.h"

#include <iterator>

#include "core/commands/config_commands.h"
#include "core/commands/download_commands.h"
#include "core/commands/file_commands.h"
#include "core/commands/hub_commands.h"
#include "core/commands/lan_ip_command.h"
#include "core/commands/leftover_commands.h"
#include "core/commands/library_commands.h"
#include "core/commands/model_commands.h"
#include "core/commands/server_commands.h"
#include "core/commands/status_commands.h"

namespace zelvoro {
namespace {

// A new command is one row here; its body lives beside the work it does.
constexpr CommandRow kCommands[] = {
    {"get_status", get_status_command},
    {"get_config", get_config_command},
    {"save_config", save_config_command},
    {"get_lan_ip", get_lan_ip_command},
    {"get_app_version", get_app_version_command},
    {"start_server", start_server_command},
    {"stop_server", stop_server_command},
    {"launch_webui", launch_webui_command},
    {"open_server_page", open_server_page_command},
    {"get_leftover_server", get_leftover_server_command},
    {"stop_leftover_server", stop_leftover_server_command},
    {"list_models", list_models_command},
    {"inspect_model", inspect_model_command},
    {"select_model", select_model_command},
    {"get_system_memory", get_system_memory_command},
    {"get_app_paths", get_app_paths_command},
    {"open_folder", open_folder_command},
    {"open_log_file", open_log_file_command},
    {"load_model", load_model_command},
    {"unload_model", unload_model_command},
    {"estimate_memory", estimate_memory_command},
    {"download_model", download_model_command},
    {"pause_download", pause_download_command},
    {"resume_download", resume_download_command},
    {"cancel_download", cancel_download_command},
    {"list_downloads", list_downloads_command},
    {"delete_model", delete_model_command},
};

// These bodies take the answer callback as a third parameter and return nothing, so a row cannot
// move between the tables unless its function changes as well.
constexpr BackgroundCommandRow kBackgroundCommands[] = {
    {"hub_search", hub_search_command},
    {"hub_files", hub_files_command},
};

}  // namespace

// The span refers to an array with static storage, so it stays valid for the whole run.
std::span<const CommandRow> command_table() { return kCommands; }

std::span<const BackgroundCommandRow> background_command_table() { return kBackgroundCommands; }

}  // namespace zelvoro
