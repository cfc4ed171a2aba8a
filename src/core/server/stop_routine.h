#pragma once

#include <chrono>

#include "core/app_context.h"
#include "core/server/server_process.h"

namespace zelvoro {

// How long a server has to end after the polite request before it is ended by force. A
// current llama-server needs about two seconds to finish after SIGTERM.
inline constexpr std::chrono::seconds kPoliteStopWindow{10};
// A router first ends its model servers, giving each up to ten seconds (all at once), then
// itself.
inline constexpr std::chrono::seconds kRouterStopWindow{15};

// How long a server that showed its readiness after the polite request has to end before the
// request is made once more (see run_stop_routine).
inline constexpr std::chrono::seconds kForgottenRequestGrace{2};

// Ends what `job` found: the polite request to its server, up to kPoliteStopWindow for it to
// end (kRouterStopWindow for a router; with the request made once more when the server seems
// to have forgotten it), then the forced end; waits until the start has given up too, and tells
// the end: "stopped" and how the server ended ("[进程] llama-server 已优雅退出" or the forced-end
// line, then "[停止] llama-server 已停止 (PID: N)"), or "[停止] 启动已取消" when no server had
// been launched. Runs on the calling thread.
void run_stop_routine(const AppContext& app, const ServerProcess& server, const StopJob& job);

}  // namespace zelvoro
