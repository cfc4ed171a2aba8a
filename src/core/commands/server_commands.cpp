#include "core/commands/server_commands.h"

#include "core/server/start_task.h"
#include "core/server/stop_request.h"
#include "core/webui/webui_server.h"

namespace zelvoro {

Result<nlohmann::ordered_json> start_server_command(CommandContext& context,
                                                    const nlohmann::json&) {
  auto started = start_in_background(context.app, context.server);
  if (!started) return fail(started.error());
  return nlohmann::ordered_json("starting");
}

Result<nlohmann::ordered_json> stop_server_command(CommandContext& context, const nlohmann::json&) {
  request_stop(context.app, context.server);
  return nlohmann::ordered_json("stopping");
}

Result<nlohmann::ordered_json> launch_webui_command(CommandContext& context,
                                                    const nlohmann::json&) {
  auto launched = launch_webui(context.app, context.webui);
  if (!launched) return fail(launched.error());
  return nlohmann::ordered_json(*launched);
}

}  // namespace zelvoro
