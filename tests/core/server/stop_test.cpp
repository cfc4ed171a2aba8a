#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/server/exit_monitor.h"
#include "core/server/stop_request.h"
#include "core/server/stop_routine.h"
#include "core/server/supervisor_sandbox.h"

namespace zelvoro::testing {
namespace {

std::string stopped_line(std::uint32_t pid) {
  return "[停止] llama-server 已停止 (PID: " + std::to_string(pid) + ")";
}

const std::string kForcedLine = "[进程] llama-server 未在 10 秒内退出，已强制结束";

// The events from the index `from` on, without the server's own output lines and without what
// the launch announces, which may come as late as the stop's first events.
std::vector<RecordedEvent> supervisor_events_from(const std::vector<RecordedEvent>& all,
                                                  std::size_t from) {
  std::vector<RecordedEvent> found;
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& event = all[i];
    if (is_launch_announcement(event)) continue;
    if (event.name == "log-event") {
      std::string line = event.payload.get<std::string>();
      if (!line.starts_with("[") || line.starts_with("[stderr] ")) continue;
    }
    found.push_back(event);
  }
  return found;
}

// The exit code the server gives on the polite request makes no difference: a stop that was
// asked for is never a crash (older servers abort when asked to stop).
class PoliteStopTest : public SupervisorTest, public ::testing::WithParamInterface<int> {};

TEST_P(PoliteStopTest, StopIsReportedAsGracefulAndNamesThePid) {
  start("on-stop-exit " + std::to_string(GetParam()) + "\n" + kReadyScript);
  ASSERT_TRUE(wait_ready());
  std::uint32_t pid = launched_pids().at(0);
  std::size_t before = events->events().size();

  request_stop(app, server);
  ASSERT_TRUE(wait_log(stopped_line(pid)));

  EXPECT_EQ(supervisor_events_from(events->events(), before),
            (std::vector<RecordedEvent>{log_event("[停止] 停止信号已发送 (后台处理中...)"),
                                        status_event("stopping"), status_event("stopped"),
                                        log_event("[进程] llama-server 已优雅退出"),
                                        log_event(stopped_line(pid))}));
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
  EXPECT_EQ(registered_pid(), std::nullopt);
  EXPECT_TRUE(events->payloads("crash-event").empty());
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, PoliteStopTest, ::testing::Values(0, 134));

// A current server needs about two seconds after the request; it is given them and its end is
// graceful, while the page shows that it is stopping.
TEST_F(SupervisorTest, AServerThatTakesTwoSecondsToEndIsGivenThem) {
  start("on-stop-delay 2000\n" + kReadyScript);
  ASSERT_TRUE(wait_ready());
  std::uint32_t pid = launched_pids().at(0);

  request_stop(app, server);
  EXPECT_EQ(server.status(), ServerStatus::kStopping);
  ASSERT_TRUE(wait_log(stopped_line(pid)));
  EXPECT_EQ(count("log-event", "[进程] llama-server 已优雅退出"), 1u);
  EXPECT_EQ(count("log-event", kForcedLine), 0u);
}

TEST_F(SupervisorTest, AServerIgnoringThePoliteRequestIsForcedAfterTenSecondsAndToldSo) {
  start("ignore-stop\n" + kReadyScript);
  ASSERT_TRUE(wait_ready());
  std::uint32_t pid = launched_pids().at(0);

  auto asked = std::chrono::steady_clock::now();
  request_stop(app, server);
  ASSERT_TRUE(wait_log(kForcedLine, 40s));
  auto ended = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(ended, kPoliteStopWindow - 100ms) << "forced before the window was over";
  EXPECT_LT(ended, 30s);
  ASSERT_TRUE(wait_log(stopped_line(pid)));
  EXPECT_EQ(count("log-event", "[进程] llama-server 已优雅退出"), 0u);
  EXPECT_EQ(count("status-event", "stopped"), 1u);
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
  EXPECT_TRUE(events->payloads("crash-event").empty());
}

// llama-server forgets a request that comes between setting up its handling and starting its
// loop, and would serve on until the forced end. A server that says it is ready after the
// request, and has not ended after a short grace, is asked once more, and the stop stays a
// polite one. Nothing says "running" meanwhile.
TEST_F(SupervisorTest, AServerThatForgetsTheRequestAsItGetsReadyIsAskedAgain) {
  start(
      "forget-stop\nerr main: model loaded\nawait ready-now\n"
      "err main: server is listening on http://127.0.0.1:{port} - starting the main loop\n"
      "stay\n");
  ASSERT_TRUE(wait_log("[stderr] main: model loaded"));
  std::uint32_t pid = launched_pids().at(0);

  auto asked = std::chrono::steady_clock::now();
  request_stop(app, server);
  write_text_file(folder() / "llama" / "ready-now", "");
  ASSERT_TRUE(wait_log(stopped_line(pid), 40s));
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(took, kForgottenRequestGrace - 100ms) << "asked again before the grace was over";
  EXPECT_LT(took, kPoliteStopWindow) << "ended by force, or waited for it";
  EXPECT_EQ(count("log-event", "[进程] llama-server 已优雅退出"), 1u);
  EXPECT_EQ(count("log-event", kForcedLine), 0u);
  EXPECT_EQ(count("status-event", "running"), 0u);
  EXPECT_TRUE(events->payloads("crash-event").empty());
}

// A stop with nothing there leaves nothing behind: the crash of a later server is a crash.
TEST_F(SupervisorTest, StopWithNothingRunningOnlyLogsAndALaterCrashIsACrash) {
  request_stop(app, server);
  EXPECT_EQ(events->events(),
            std::vector<RecordedEvent>{log_event("[停止] 停止信号已发送 (后台处理中...)")});
  EXPECT_EQ(server.status(), ServerStatus::kStopped);

  start("exit 3\n");
  ASSERT_TRUE(events->wait_for("crash-event", crash_message(3)));
  EXPECT_EQ(count("status-event", "error"), 1u);
}

TEST_F(SupervisorTest, TrayStopLogsItsLineAndStops) {
  start(kReadyScript);
  ASSERT_TRUE(wait_ready());
  std::uint32_t pid = launched_pids().at(0);

  stop_in_background(app, server);
  auto logs = events->logs();
  EXPECT_EQ(std::find(logs.begin(), logs.end(), "[停止] 正在停止 llama-server (后台处理)...") -
                logs.begin(),
            static_cast<long>(logs.size()) - 1)
      << "the line comes first";
  ASSERT_TRUE(wait_log("[进程] llama-server 已优雅退出"));
  ASSERT_TRUE(wait_log(stopped_line(pid)));
}

// While a stop is under way no new start may begin; once it is over, one may, and it can be
// stopped in turn.
TEST_F(SupervisorTest, AStartDuringAStopIsRefusedAndOneAfterItRuns) {
  start("on-stop-delay 500\n" + kReadyScript);
  ASSERT_TRUE(wait_ready());
  std::uint32_t first = launched_pids().at(0);

  request_stop(app, server);
  auto refused = start_in_background(app, server);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Server is stopping");
  ASSERT_TRUE(wait_log(stopped_line(first)));

  write_fake_script(folder(), kReadyScript);
  ASSERT_TRUE(start_in_background(app, server));
  ASSERT_TRUE(wait_launches(2));
  ASSERT_TRUE(events->wait_until([](const auto& all) {
    return std::count(all.begin(), all.end(), status_event("running")) == 2;
  }));
  std::uint32_t second = launched_pids().at(1);
  EXPECT_EQ(registered_pid(), second);

  request_stop(app, server);
  ASSERT_TRUE(wait_log(stopped_line(second)));
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
}

// A stop at any moment of a start ends it: nothing launched afterwards, no success or
// fallback text once the stop was asked for, and the end is the stop's.
struct MomentCase {
  const char* name;
  const char* backend;
  std::string script;
  std::size_t launches_before_the_stop;
  bool ready_before_the_stop;
};

class StopMomentTest : public SupervisorTest, public ::testing::WithParamInterface<MomentCase> {};

const std::string kQuietServer = "err loading the model\nstay\n";

TEST_P(StopMomentTest, EndsEverythingAndTellsOnlyTheStop) {
  const auto& row = GetParam();
  config.backend = row.backend;
  start(row.script);
  ASSERT_TRUE(wait_launches(row.launches_before_the_stop));
  // Once the server has written a line it hears the request (on Windows a Ctrl+C that comes
  // before a program has set up its console handling can be lost; it is then ended by force).
  if (row.ready_before_the_stop) {
    ASSERT_TRUE(wait_status("running"));
  } else {
    ASSERT_TRUE(wait_log("[stderr] loading the model"));
  }
  std::uint32_t last = launched_pids().back();
  std::size_t before = events->events().size();
  auto asked = std::chrono::steady_clock::now();

  request_stop(app, server);
  ASSERT_TRUE(wait_log(stopped_line(last)));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kPoliteStopWindow)
      << "the stop waited for something other than the server";

  auto after = supervisor_events_from(events->events(), before);
  EXPECT_EQ(after, (std::vector<RecordedEvent>{log_event("[停止] 停止信号已发送 (后台处理中...)"),
                                               status_event("stopping"), status_event("stopped"),
                                               log_event("[进程] llama-server 已优雅退出"),
                                               log_event(stopped_line(last))}));
  EXPECT_EQ(launched_pids().size(), row.launches_before_the_stop) << "launched after the stop";
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
  EXPECT_TRUE(events->payloads("crash-event").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopMomentTest,
    ::testing::Values(MomentCase{"cpu_after_registration", "cpu", kQuietServer, 1, false},
                      MomentCase{"cpu_at_running", "cpu", kReadyScript, 1, true},
                      MomentCase{"during_the_vulkan_watch", "vulkan", kQuietServer, 1, false},
                      MomentCase{"at_running_during_the_vulkan_watch", "vulkan",
                                 kReadyScript + "stay\n", 1, true},
                      MomentCase{"during_the_fallback", "vulkan",
                                 "[vulkan] exit 3\n[cpu] " + kQuietServer, 2, false},
                      MomentCase{"at_running_after_the_fallback", "vulkan",
                                 "[vulkan] exit 3\n" + std::string(kReadyScript), 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Before the launch: the start is claimed, the stop comes, and only then does the start task
// run. It launches nothing and the stop tells that the start was cancelled.
TEST_F(SupervisorTest, AStopBeforeTheLaunchCancelsTheStart) {
  write_fake_script(folder(), kReadyScript);
  save_config();
  ASSERT_TRUE(server.claim_start([&] { app.emit("status-event", "starting"); }));
  request_stop(app, server);
  run_start_task(app, server);
  ASSERT_TRUE(wait_log("[停止] 启动已取消"));

  EXPECT_EQ(
      supervisor_events(),
      (std::vector<RecordedEvent>{
          status_event("starting"), log_event("[停止] 停止信号已发送 (后台处理中...)"),
          status_event("stopping"), status_event("stopped"), log_event("[停止] 启动已取消")}));
  EXPECT_TRUE(launched_pids().empty());
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
}

// The fault that started it all: a Vulkan server stopped during its watch used to live on, and
// its later crash was reported as a clean exit. Now the stop ends it, and a later server's
// crash is a crash.
TEST_F(SupervisorTest, ACrashAfterAStopDuringTheWatchIsStillACrash) {
  config.backend = "vulkan";
  start(kReadyScript + "stay\n");
  ASSERT_TRUE(wait_status("running"));
  request_stop(app, server);
  ASSERT_TRUE(wait_log(stopped_line(launched_pids().at(0))));

  config.backend = "cpu";
  start("exit 1\n");
  ASSERT_TRUE(events->wait_for("crash-event", crash_message(1)));
  EXPECT_EQ(count("log-event", "[Vulkan] Vulkan GPU 后端启动成功"), 0u);
  EXPECT_EQ(count("log-event", "[进程] llama-server 正常退出"), 0u);
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
}

}  // namespace
}  // namespace zelvoro::testing
