#pragma once

#include "core/app_context.h"

namespace zelvoro {

class ServerProcess;

// What the two desktop settings do once Zelvoro has started: with `start_with_session` the
// autostart entry is written again (a portable folder may have moved since), with
// `start_server_on_launch` the server starts as if the user had asked. Reads config.json, so a
// first start creates it. A failed entry is reported in the log; nothing here stops the start.
void apply_launch_settings(const AppContext& app, ServerProcess& server);

}  // namespace zelvoro
