#pragma once

#include "core/app_context.h"

namespace zelvoro {

struct ServerProcess;

// The body of `stop_server`: marks the stop as requested, starts the stop routine on a
// detached thread and logs that the signal was sent; the command then answers "stopping".
// Does not look at whether a server runs. Returns at once.
void request_stop(const AppContext& app, ServerProcess& server);

// The tray's stop, for its "stop" and "quit" items while a server runs (the tray checks
// `is_running` itself): logs first, marks the stop as requested and stops after 100 ms on a
// detached thread. Returns at once.
void stop_in_background(const AppContext& app, ServerProcess& server);

}  // namespace zelvoro
