/*
 * Answers two questions, the server's present state and the program's version, each as a JSON
 * string made at the call; neither has an error path.
 */
#include "core/commands/status_commands.h"

#include <string>

#include "core/app_info.h"
#include "core/server/server_process.h"

namespace zelvoro {

Result<nlohmann::ordered_json> get_status_command(CommandContext& context, const nlohmann::json&) {
  return nlohmann::ordered_json(std::string(status_text(context.server.status())));
}

Result<nlohmann::ordered_json> get_app_version_command(CommandContext&, const nlohmann::json&) {
  return nlohmann::ordered_json(std::string(kAppVersion));
}

}  // namespace zelvoro
