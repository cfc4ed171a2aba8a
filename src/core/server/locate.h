#pragma once

#include <filesystem>
#include <string>

#include "core/app_context.h"
#include "core/config/server_config.h"
#include "core/result.h"

namespace zelvoro {

// The server program's file name on this platform: "llama-server.exe" on Windows,
// "llama-server" elsewhere. Paths and messages use it alike.
std::string server_program_file_name();

// The configured `llama_path` when it exists, else llama/<program> and then <program> in the
// executable folder; otherwise an error listing the two candidates.
Result<std::filesystem::path> find_llama_server(const ServerConfig& config, const AppContext& app);

// The configured `model_path` (as given, then a relative one against the user's data folder and
// the executable folder), else the first .gguf entry of the model folders in their order
// (models/ and the executable folder for a portable copy); otherwise an error listing what was
// checked.
Result<std::filesystem::path> find_model(const ServerConfig& config, const AppContext& app);

}  // namespace zelvoro
