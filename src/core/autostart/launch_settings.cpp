/*
 * Applies both launch settings from one load of the configuration, first the autostart entry, then
 * the server.
 */
#include "core/autostart/launch_settings.h"

#include "core/autostart/autostart_setting.h"
#include "core/config/app_config.h"
#include "core/paths/app_paths.h"
#include "core/server/start_task.h"

namespace zelvoro {

void apply_launch_settings(const AppContext& app, ServerProcess& server) {
  ServerConfig config = load_app_config(app);
  // With the setting off nothing is removed here; an existing entry stays.
  if (config.start_with_session) {
    if (Status written = apply_autostart_setting(app, true); !written) {
      app.log("[错误] 无法更新自动启动项: " + written.error());
    }
  }
  // A refused start says why in the log itself.
  if (config.start_server_on_launch) (void)start_in_background(app, server);
}

}  // namespace zelvoro
