#pragma once

#include "core/app_context.h"

namespace zelvoro {

class ServerProcess;

// The body of `stop_server`: logs that the signal was sent, then, when a start or a server is
// there and no stop is under way yet, tells "stopping" and starts the stop routine on a
// detached thread. Returns at once; the command then answers "stopping".
void request_stop(const AppContext& app, const ServerProcess& server);

// The tray's stop, for its "stop" and "quit" items: the same with the tray's own log line.
void stop_in_background(const AppContext& app, const ServerProcess& server);

}  // namespace zelvoro
