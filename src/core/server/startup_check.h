#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_context.h"
#include "core/platform/process.h"
#include "core/result.h"
#include "core/server/readiness.h"

namespace zelvoro {

// A standard-error line that reports Vulkan trouble: it mentions "vulkan" and one of the
// failure keywords (case-insensitive, by substring, so "init" also matches "initialized").
bool is_vulkan_error_line(std::string_view line);

// Watches a Vulkan launch for six seconds from `started`: fails when the process exits or when
// more than two distinct Vulkan error lines appear on its standard error, which it reads
// through its own buffered reader. Success means the launch may go on.
Status startup_check(platform::ChildProcess& child, std::optional<platform::PipeReader> stderr_pipe,
                     std::shared_ptr<ReadinessFlags> readiness, const std::string& backend,
                     const AppContext& app, std::chrono::steady_clock::time_point started);

}  // namespace zelvoro
