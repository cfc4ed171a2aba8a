#include "core/server/stop_routine.h"

#include <algorithm>
#include <chrono>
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
    // llama-server sets up its answer to the request once the model has loaded, and starts the
    // loop that acts on it a moment later: a request that comes in between is forgotten, and
    // the server would serve on until the forced end. One that says it is ready after the
    // request may have done just that, so unless it ends by itself soon, it is asked once more
    // (a second request ends it at once: "Received second interrupt").
    if (server.wait_for_stop_news(job.launch, deadline) ==
        ServerProcess::StopNews::kReadyWhileStopping) {
      auto grace = std::min(deadline, std::chrono::steady_clock::now() + kForgottenRequestGrace);
      if (!server.wait_until_gone(job.launch, grace)) platform::request_process_end(*job.process);
    }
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
