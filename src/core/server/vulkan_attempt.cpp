#include "core/server/vulkan_attempt.h"

#include <cstdio>
#include <string>

#include "core/events/event_names.h"
#include "core/server/launch.h"
#include "core/server/startup_check.h"

namespace zelvoro {

Status vulkan_attempt(const ServerProcess& server, const std::filesystem::path& program,
                      const std::filesystem::path& model, const ServerConfig& config,
                      const AppContext& app) {
  if (!server.tell_unless_stopping([&] { app.log("[Vulkan] 正在检测 Vulkan GPU 兼容性..."); })) {
    return fail(std::string(kStartCancelled));
  }
  auto launched = launch_server(server, program, model, config, "vulkan", true, app);
  Status attempt = launched ? startup_check(server, *launched, app,
                                            [&] { app.log("[Vulkan] Vulkan GPU 后端启动成功"); })
                            : Status(fail(launched.error()));
  if (attempt) return {};

  std::string fallback =
      "[Vulkan] Vulkan backend 启动失败 (" + attempt.error() + "), 已自动切换为 CPU 模式";
  bool falling_back = server.tell_unless_stopping([&] {
    app.log(fallback);
    app.emit(events::kVulkanFallback, fallback);
  });
  if (!falling_back) return fail(std::string(kStartCancelled));
  std::fprintf(stderr, "%s\n", fallback.c_str());
  std::fflush(stderr);

  auto cpu = launch_server(server, program, model, config, "cpu", false, app);
  if (!cpu) return fail(cpu.error());
  return {};
}

}  // namespace zelvoro
