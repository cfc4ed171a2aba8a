#include "core/server/exit_monitor.h"

#include "core/events/event_names.h"
#include "core/server/background_thread.h"
#include "core/server/exit_code.h"

namespace zelvoro {

std::string crash_message(std::uint32_t exit_code) {
  return "llama-server 异常退出\n退出码: " + describe_exit_code(exit_code) +
         "\n请检查模型兼容性或切换到 CPU 模式。";
}

void monitor_exit(platform::ChildProcess& child, const ExitMonitorShares& shares,
                  const AppContext& app) {
  auto exit_code = child.wait();
  unregister_server(*shares.pid, *shares.is_running, child.ref());

  if (!exit_code) {
    app.emit(events::kStatus, "error");
    app.log("[错误] 等待 llama-server 进程失败: " + exit_code.error());
  } else if (shares.stop_requested->load()) {
    app.emit(events::kStatus, "stopped");
    app.log("[进程] llama-server 已优雅退出");
  } else if (*exit_code != 0) {
    std::string code = describe_exit_code(*exit_code);
    app.emit(events::kStatus, "error");
    app.log("[崩溃] llama-server 异常退出! code: " + code);
    app.emit(events::kCrash, crash_message(*exit_code));
  } else {
    app.emit(events::kStatus, "stopped");
    app.log("[进程] llama-server 正常退出");
  }
  child.close();
}

void start_exit_monitor(platform::ChildProcess child, ExitMonitorShares shares, AppContext app) {
  run_detached([child = std::move(child), shares = std::move(shares),
                app = std::move(app)]() mutable { monitor_exit(child, shares, app); });
}

}  // namespace zelvoro
