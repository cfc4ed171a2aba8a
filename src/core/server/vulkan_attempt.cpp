#include "core/server/vulkan_attempt.h"

#include <cstdio>
#include <string>

#include "core/events/event_names.h"
#include "core/server/launch.h"

namespace zelvoro {

Status vulkan_attempt(const ServerProcess& server, const std::filesystem::path& program,
                      const std::filesystem::path& model, const ServerConfig& config,
                      const AppContext& app) {
  app.log("[Vulkan] 正在检测 Vulkan GPU 兼容性...");
  auto attempt = launch_server(server, program, model, config, "vulkan", true, app);
  if (attempt) {
    app.log("[Vulkan] Vulkan GPU 后端启动成功");
    return {};
  }

  std::string fallback =
      "[Vulkan] Vulkan backend 启动失败 (" + attempt.error() + "), 已自动切换为 CPU 模式";
  app.log(fallback);
  app.emit(events::kVulkanFallback, fallback);
  std::fprintf(stderr, "%s\n", fallback.c_str());
  std::fflush(stderr);

  return launch_server(server, program, model, config, "cpu", false, app);
}

}  // namespace zelvoro
