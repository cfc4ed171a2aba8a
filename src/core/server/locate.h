#pragma once

#include <filesystem>
#include <optional>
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

// A configured `model_path` as a start resolves it: as given, then a relative one against the
// user's data folder and the executable folder; nothing when none exists.
Result<std::optional<std::filesystem::path>> resolve_model_path(const std::string& model_path,
                                                                const AppContext& app);

// The configured `model_path` (resolve_model_path), else the first .gguf entry of each of the
// model folders (app_paths.h: models/ and the executable folder for a portable copy) in turn,
// where a later part of a split model and a vision projector do not count; otherwise an error
// listing what was checked.
Result<std::filesystem::path> find_model(const ServerConfig& config, const AppContext& app);

}  // namespace zelvoro
