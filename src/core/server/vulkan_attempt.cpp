#include "core/server/vulkan_attempt.h"

#include <cstdio>
#include <string>

#include "core/events/event_names.h"
#include "core/server/exit_monitor.h"
#include "core/server/launch.h"
#include "core/server/startup_check.h"

namespace zelvoro {

Status vulkan_attempt(const ServerProcess& server, const std::filesystem::path& program,
                      const ServeShape& shape, const ServerConfig& config, const AppContext& app) {
  if (!server.tell_unless_stopping([&] { app.log("[Vulkan] 正在检测 Vulkan GPU 兼容性..."); })) {
    return fail(std::string(kStartCancelled));
  }
  auto launched = launch_server(server, program, shape, config, "vulkan", true, app);
  Status attempt = launched ? startup_check(server, *launched, app,
                                            [&] {
                                              // A server without a usable GPU is on the CPU:
                                              // its readiness says so instead.
                                              if (!launched->facts->gpu().no_usable_gpu) {
                                                app.log("[Vulkan] Vulkan GPU 后端启动成功");
                                              }
                                            })
                            : Status(fail(launched.error()));
  if (attempt) return {};

  // A server that ended for a reason the GPU has nothing to do with would end the same way on
  // the CPU: the start fails with that reason instead of falling back.
  if (launched && launched->facts->exit_code()) {
    if (auto cause = launched->facts->failure_cause(); cause && !concerns_gpu(*cause)) {
      std::string explanation = explain_failure(*cause);
      bool told = server.tell_unless_stopping([&] {
        app.log("[诊断] " + explanation + " (与 GPU 无关，不切换到 CPU 模式)");
        app.emit(events::kCrash,
                 crash_message(*launched->facts->exit_code(), launched->facts.get()));
      });
      if (!told) return fail(std::string(kStartCancelled));
      return fail(explanation);
    }
  }

  std::string fallback =
      "[Vulkan] Vulkan backend 启动失败 (" + attempt.error() + "), 已自动切换为 CPU 模式";
  bool falling_back = server.tell_unless_stopping([&] {
    app.log(fallback);
    app.emit(events::kVulkanFallback, fallback);
  });
  if (!falling_back) return fail(std::string(kStartCancelled));
  std::fprintf(stderr, "%s\n", fallback.c_str());
  std::fflush(stderr);

  auto cpu = launch_server(server, program, shape, config, "cpu", false, app);
  if (!cpu) return fail(cpu.error());
  return {};
}

}  // namespace zelvoro
