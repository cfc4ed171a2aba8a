/*
 * Maps four commands onto the server, the web UI and the browser, and wraps each outcome as a JSON
 * string or an error. Starting and stopping only hand the work over, so their answers say that it
 * was asked for, not that it is done. None of the commands looks at its JSON argument.
 */
#include "core/commands/server_commands.h"

#include "core/discovery/server_discovery.h"
#include "core/discovery/stored_config.h"
#include "core/paths/app_paths.h"
#include "core/server/start_task.h"
#include "core/server/stop_request.h"
#include "core/webui/url_opener.h"
#include "core/webui/webui_server.h"

namespace zelvoro {

Result<nlohmann::ordered_json> start_server_command(CommandContext& context,
                                                    const nlohmann::json&) {
  auto started = start_in_background(context.app, context.server);
  if (!started) return fail(started.error());
  return nlohmann::ordered_json("starting");
}

Result<nlohmann::ordered_json> stop_server_command(CommandContext& context, const nlohmann::json&) {
  // No outcome is looked at, so this command has no error answer.
  request_stop(context.app, context.server);
  return nlohmann::ordered_json("stopping");
}

Result<nlohmann::ordered_json> launch_webui_command(CommandContext& context,
                                                    const nlohmann::json&) {
  auto launched = launch_webui(context.app, context.webui);
  if (!launched) return fail(launched.error());
  return nlohmann::ordered_json(*launched);
}

Result<nlohmann::ordered_json> open_server_page_command(CommandContext& context,
                                                        const nlohmann::json&) {
  // The address comes from the stored settings alone; whether a server is running is not asked.
  StoredConfig stored = read_stored_config(config_file_location(context.app));
  // Built here from the stored settings, never taken from the page.
  std::string url = browser_api_base(stored.config.host, stored.config.api_port) + "/";
  // The opener may be absent from the context, so it is tested before it is dereferenced.
  if (!context.app.url_opener) return fail("Failed to open browser: no browser service");
  auto opened = context.app.url_opener->open(url);
  if (!opened) return fail("Failed to open browser: " + opened.error());
  return nlohmann::ordered_json(url);
}

}  // namespace zelvoro
