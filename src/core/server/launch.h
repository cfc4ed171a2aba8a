#pragma once

#include <filesystem>
#include <string>

#include "core/app_context.h"
#include "core/config/server_config.h"
#include "core/result.h"
#include "core/server/server_process.h"

namespace zelvoro {

// Starts one server process on `backend` ("vulkan" or "cpu"): logs the back end and the
// command line, creates the process, starts its readers (with `check`, the Vulkan start-up
// check first), registers it in `server`, hands it to an exit monitor and announces host, port
// and model name. Readiness is announced later by the readers.
Status launch_server(const ServerProcess& server, const std::filesystem::path& program,
                     const std::filesystem::path& model, const ServerConfig& config,
                     const std::string& backend, bool check, const AppContext& app);

// The model's file name as text, or "unknown" when the path has none or it is not valid text.
std::string model_display_name(const std::filesystem::path& model);

}  // namespace zelvoro
