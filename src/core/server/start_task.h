#pragma once

#include "core/app_context.h"

namespace zelvoro {

struct ServerProcess;

// The body of `start_server` and the tray's start: logs, emits "starting" and hands the start
// to a detached thread. Returns at once.
void start_in_background(const AppContext& app, ServerProcess& server);

}  // namespace zelvoro
