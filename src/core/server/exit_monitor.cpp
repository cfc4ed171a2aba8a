#include "core/server/exit_monitor.h"

#include <chrono>

#include "core/diagnosis/failure_cause.h"
#include "core/events/event_names.h"
#include "core/server/background_thread.h"
#include "core/server/exit_code.h"
#include "core/server/server_record.h"

namespace zelvoro {

namespace {

// How long the end of a server waits for its last lines. They follow its exit at once, unless
// a process it started holds its output open.
constexpr auto kLastLinesWait = std::chrono::seconds(2);

}  // namespace

std::string crash_message(std::uint32_t exit_code, const LaunchFacts* facts) {
  return crash_report(exit_code, facts);
}

void monitor_exit(platform::ChildProcess& child, const ExitMonitorSetup& setup,
                  const AppContext& app) {
  auto exit_code = child.wait();
  // A model server that did not end with its router is ended now; a stop that waits for the
  // router's end then finds them gone too.
  if (std::size_t left = child.end_descendants(); left > 0) {
    app.log("[进程] llama-server 退出后仍有 " + std::to_string(left) +
            " 个模型服务器进程在运行，已强制结束");
  }
  if (setup.after_end) setup.after_end();
  if (setup.facts) {
    (void)setup.facts->wait_for_streams(std::chrono::steady_clock::now() + kLastLinesWait);
    if (exit_code) setup.facts->set_exit_code(*exit_code);
  }
  // Before the process leaves the record: until then no other server can be launched, so
  // the file still names this one.
  if (setup.record_file) remove_server_record(*setup.record_file, child.id());

  std::optional<std::uint32_t> code;
  if (exit_code) code = *exit_code;
  setup.server.unregister(setup.launch, code, [&](ExitVerdict verdict, ServerStatus before) {
    switch (verdict) {
      case ExitVerdict::kCrash:
        app.emit(events::kStatus, "error");
        if (!exit_code) {
          app.log("[错误] 等待 llama-server 进程失败: " + exit_code.error());
          return;
        }
        app.log("[崩溃] llama-server 异常退出! code: " + describe_exit_code(*exit_code));
        if (setup.facts) {
          if (auto cause = setup.facts->failure_cause()) {
            app.log("[诊断] " + explain_failure(*cause));
          }
        }
        app.emit(events::kCrash, crash_message(*exit_code, setup.facts.get()));
        return;
      case ExitVerdict::kCleanExit:
        app.emit(events::kStatus, "stopped");
        app.log("[进程] llama-server 正常退出");
        return;
      case ExitVerdict::kForTheWatch:
      case ExitVerdict::kAbandoned:
        if (before == ServerStatus::kRunning) app.emit(events::kStatus, "starting");
        return;
      case ExitVerdict::kAskedFor:
        return;
    }
  });
  child.close();
}

void start_exit_monitor(platform::ChildProcess child, ExitMonitorSetup setup, AppContext app) {
  run_detached([child = std::move(child), setup = std::move(setup),
                app = std::move(app)]() mutable { monitor_exit(child, setup, app); });
}

}  // namespace zelvoro
