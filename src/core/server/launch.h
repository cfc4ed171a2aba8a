#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app_context.h"
#include "core/config/server_config.h"
#include "core/diagnosis/launch_facts.h"
#include "core/platform/process.h"
#include "core/result.h"
#include "core/server/output_pump.h"
#include "core/server/serve_shape.h"
#include "core/server/server_process.h"

namespace zelvoro {

// A launched and registered server process, as the start-up watch needs it.
struct LaunchedServer {
  LaunchId launch = 0;
  platform::ProcessRef process;
  // The standard-error lines of a watched launch, for the watch; empty otherwise.
  std::shared_ptr<StartupLines> startup_lines;
  std::chrono::steady_clock::time_point started;
  // What its output has told so far: its stage, its GPU, why it ended.
  std::shared_ptr<LaunchFacts> facts;
};

// Starts one server process of `shape` on `backend` ("vulkan" or "cpu"): logs the back end
// and the command line, creates the process, records it beside the executable, registers it in
// `server` (a `watched` launch stays with the start until its watch hands it over), starts its
// readers and its exit monitor, and announces host, port and model name. Readiness is
// announced later by the readers. Fails with the creation error, or with kStartCancelled when
// a stop came first (the process, if created, is ended again).
Result<LaunchedServer> launch_server(const ServerProcess& server,
                                     const std::filesystem::path& program, const ServeShape& shape,
                                     const ServerConfig& config, const std::string& backend,
                                     bool watched, const AppContext& app);

// The model's file name as text, or "unknown" when the path has none or it is not valid text.
std::string model_display_name(const std::filesystem::path& model);

}  // namespace zelvoro
