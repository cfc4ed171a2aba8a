#pragma once

#include <string>

#include "core/app_context.h"
#include "core/config/server_config.h"

namespace zelvoro {

// Reads config.json of the running copy (config_file_location) as load_config does. What was
// wrong with the file also reaches the user, who never sees the error stream of a windowed
// program: once for as long as the same problem lasts, as told by tell_config_notice.
//
// A portable folder that cannot be written is used as an installed copy (paths/layout.h), with
// its settings in the user's folder. The first time, while there is no config.json there yet,
// the settings of the config.json beside the program are taken over into it, and the user is
// told where the settings are saved from now on and why.
ServerConfig load_app_config(const AppContext& app);

// Tells the user of a problem with the settings: a "[配置] " line in the log and
// "config-notice-event" with the text, which the page shows as a toast.
void tell_config_notice(const AppContext& app, const std::string& text);

// The page has subscribed to the events: what was told before it could hear it (the loads at
// start-up come before the page) is told again, once.
void tell_unheard_config_notices(const AppContext& app);

}  // namespace zelvoro
