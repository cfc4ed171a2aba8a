#pragma once

#include <string_view>

#include "core/app_context.h"
#include "core/config/server_config.h"
#include "core/result.h"

namespace zelvoro {

struct ServerProcess;

// The first line of every start; the kept log begins a new session file with it.
inline constexpr std::string_view kStartAnnouncement = "[启动] 正在后台启动 llama-server...";

// The body of `start_server` and the tray's start: logs, emits "starting" and hands the start
// to a detached thread. Returns at once.
void start_in_background(const AppContext& app, ServerProcess& server);

// The start task: loads config.json afresh and runs the start procedure; a failure is logged
// after "[启动错误] " and followed by "stopped".
void run_start_task(const AppContext& app, const ServerProcess& server);

// The start procedure: refuses while another start is under way ("Server is already
// starting") or a server is registered ("Server is already running"), clears the stop request,
// finds the program and the model, and launches (with the Vulkan attempt for "vulkan").
Status start_llama_server(const ServerProcess& server, const ServerConfig& config,
                          const AppContext& app);

}  // namespace zelvoro
