#pragma once

#include <string_view>

#include "core/app_context.h"
#include "core/config/server_config.h"
#include "core/result.h"

namespace zelvoro {

class ServerProcess;

// The first line of every start; the kept log begins a new session file with it.
inline constexpr std::string_view kStartAnnouncement = "[启动] 正在后台启动 llama-server...";

// The body of `start_server` and the tray's start: logs, claims the start ("starting") and
// hands it to a detached thread, returning at once. A start refused because another start, a
// server or a stop is there is logged after "[启动错误] " and changes no status.
Status start_in_background(const AppContext& app, const ServerProcess& server);

// The start task of a claimed start: loads config.json afresh and runs the start procedure; a
// failure is logged after "[启动错误] " and followed by "stopped", unless a stop is under way,
// which then tells the end.
void run_start_task(const AppContext& app, const ServerProcess& server);

// The start procedure of a claimed start: finds the program, prepares the way of serving (the
// model, or the library for the router) and launches (with the Vulkan attempt for "vulkan"
// where the shape watches it).
Status start_llama_server(const ServerProcess& server, const ServerConfig& config,
                          const AppContext& app);

}  // namespace zelvoro
