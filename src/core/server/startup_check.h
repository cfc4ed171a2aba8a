#pragma once

#include <string_view>

#include "core/app_context.h"
#include "core/result.h"
#include "core/server/launch.h"
#include "core/server/server_process.h"

namespace zelvoro {

// A standard-error line that reports Vulkan trouble: it mentions "vulkan" and one of the
// failure keywords (case-insensitive, by substring, so "init" also matches "initialized").
bool is_vulkan_error_line(std::string_view line);

// Watches a watched (Vulkan) launch for six seconds from its creation. Fails when the process
// exits (the early-exit report) or when more than two distinct Vulkan error lines appear on
// its standard error (then it ends the process and waits until it is gone); fails with
// kStartCancelled as soon as a stop is under way. Once six seconds have passed it hands the
// server over and, in that same step, logs that the back end is fine and runs `on_pass`.
Status startup_check(const ServerProcess& server, const LaunchedServer& launched,
                     const AppContext& app, const Tell& on_pass);

}  // namespace zelvoro
