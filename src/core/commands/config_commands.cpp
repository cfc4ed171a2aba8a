#include "core/commands/config_commands.h"

#include <iostream>
#include <string>

#include "core/api_key/api_key.h"
#include "core/autostart/autostart_setting.h"
#include "core/commands/command_arguments.h"
#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/config/server_config_json.h"
#include "core/paths/app_paths.h"

namespace zelvoro {
namespace {

std::string backend_and_port(const ServerConfig& config) {
  return "backend=" + config.backend + ", port=" + std::to_string(config.api_port);
}

void diagnose(const std::string& line) { std::cerr << line << std::flush; }

}  // namespace

Result<nlohmann::ordered_json> get_config_command(CommandContext& context, const nlohmann::json&) {
  // The page asks for the settings once it has subscribed to the events.
  tell_unheard_config_notices(context.app);
  ServerConfig config = load_app_config(context.app);
  diagnose("[config] loaded config: " + backend_and_port(config) + "\n");
  return config_to_json(config);
}

Result<nlohmann::ordered_json> save_config_command(CommandContext& context,
                                                   const nlohmann::json& arguments) {
  auto config = decode_argument(arguments, "save_config", "configJson", config_from_json);
  if (!config) return fail(config.error());
  if (auto problem = api_key_problem(config->api_key)) return fail("保存配置失败: " + *problem);

  diagnose("[config] saving config: " + backend_and_port(*config) + "\n");
  if (Status written = write_config(*config, config_file_location(context.app)); !written) {
    diagnose("[config] save FAILED: " + written.error() + "\n");
    // Said in the page's log and as a toast too, not only beside the settings' save button.
    tell_config_notice(context.app, "保存配置失败: " + written.error());
    return fail("保存配置失败: " + written.error());
  }
  diagnose("[config] config saved OK\n");
  // The autostart entry follows the setting as soon as it is saved.
  if (Status applied = apply_autostart_setting(context.app, config->start_with_session); !applied) {
    diagnose("[config] autostart entry FAILED: " + applied.error() + "\n");
    return fail("保存配置失败: 无法写入自动启动项: " + applied.error());
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace zelvoro
