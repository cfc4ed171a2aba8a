#include "core/commands/status_commands.h"

#include <string>

#include "core/app_info.h"
#include "core/server/server_process.h"

namespace zelvoro {

Result<nlohmann::json> get_status_command(CommandContext& context, const nlohmann::json&) {
  return nlohmann::json(context.server.is_running->load() ? "running" : "stopped");
}

Result<nlohmann::json> get_app_version_command(CommandContext&, const nlohmann::json&) {
  return nlohmann::json(std::string(kAppVersion));
}

}  // namespace zelvoro
