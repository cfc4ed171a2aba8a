#include "core/server/stop_routine.h"

#include <string>

#include "core/events/event_names.h"
#include "core/platform/process.h"
#include "core/router/model_board.h"

namespace zelvoro {

void run_stop_routine(const AppContext& app, const ServerProcess& server, const StopJob& job) {
  bool forced = false;
  auto window = server.models().serving() ? kRouterStopWindow : kPoliteStopWindow;
  if (job.process) {
    platform::request_process_end(*job.process);
    auto deadline = std::chrono::steady_clock::now() + window;
    if (!server.wait_until_gone(job.launch, deadline)) {
      forced = true;
      platform::force_process_end(*job.process);
      server.wait_until_gone(job.launch, std::nullopt);
    }
  }
  server.finish_stop([&] {
    app.emit(events::kStatus, "stopped");
    if (!job.process) {
      app.log("[停止] 启动已取消");
      return;
    }
    app.log(forced ? "[进程] llama-server 未在 " + std::to_string(window.count()) +
                         " 秒内退出，已强制结束"
                   : std::string("[进程] llama-server 已优雅退出"));
    app.log("[停止] llama-server 已停止 (PID: " + std::to_string(job.process->id()) + ")");
  });
}

}  // namespace zelvoro
