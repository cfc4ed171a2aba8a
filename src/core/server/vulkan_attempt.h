#pragma once

#include <filesystem>

#include "core/app_context.h"
#include "core/config/server_config.h"
#include "core/result.h"
#include "core/server/serve_shape.h"
#include "core/server/server_process.h"

namespace zelvoro {

// Launches on Vulkan and watches the start-up; when that fails for any reason other than a
// stop, tells the user why ("vulkan-fallback", the log, the error stream) and launches again
// on the CPU. The result is that of the last launch, or kStartCancelled after a stop.
Status vulkan_attempt(const ServerProcess& server, const std::filesystem::path& program,
                      const ServeShape& shape, const ServerConfig& config, const AppContext& app);

}  // namespace zelvoro
