#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/server/stop_request.h"
#include "core/server/supervisor_sandbox.h"

namespace zelvoro::testing {
namespace {

std::string stopped_line(std::uint32_t pid) {
  return "[停止] llama-server 已停止 (PID: " + std::to_string(pid) + ")";
}

// The exit code the server gives on the polite request makes no difference: a stop that was
// asked for is never a crash (older servers abort when asked to stop).
class PoliteStopTest : public SupervisorTest, public ::testing::WithParamInterface<int> {};

TEST_P(PoliteStopTest, StopIsReportedAsGracefulAndTheRoutineNamesThePid) {
  start("on-stop-exit " + std::to_string(GetParam()) + "\n" + kReadyScript);
  ASSERT_TRUE(wait_ready());
  std::uint32_t pid = launched_pids().at(0);
  std::size_t before = events->events().size();

  request_stop(app, server);
  EXPECT_TRUE(server.stop_requested->load());
  ASSERT_TRUE(wait_log(stopped_line(pid)));

  auto all = events->events();
  EXPECT_EQ(std::vector<RecordedEvent>(all.begin() + static_cast<long>(before), all.end()),
            (std::vector<RecordedEvent>{
                log_event("[停止] 停止信号已发送 (后台处理中...)"), status_event("stopped"),
                log_event("[进程] llama-server 已优雅退出"), log_event(stopped_line(pid))}));
  EXPECT_FALSE(server.is_running->load());
  EXPECT_EQ(registered_pid(), std::nullopt);
  EXPECT_TRUE(events->payloads("crash-event").empty());
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, PoliteStopTest, ::testing::Values(0, 134));

TEST_F(SupervisorTest, ServerIgnoringThePoliteRequestIsForcedAfterTwoSeconds) {
  start("ignore-stop\n" + kReadyScript);
  ASSERT_TRUE(wait_ready());
  std::uint32_t pid = launched_pids().at(0);

  auto asked = std::chrono::steady_clock::now();
  request_stop(app, server);
  ASSERT_TRUE(wait_log("[进程] llama-server 已优雅退出"));
  auto ended = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(ended, 1900ms) << "ended before the two-second wait was over";
  EXPECT_LT(ended, 10s);
  ASSERT_TRUE(wait_log(stopped_line(pid)));
  EXPECT_FALSE(server.is_running->load());
  EXPECT_TRUE(events->payloads("crash-event").empty());
}

TEST_F(SupervisorTest, StopWithNothingRunningOnlyMarksTheRequest) {
  request_stop(app, server);
  EXPECT_TRUE(server.stop_requested->load());
  EXPECT_EQ(server.stop(app).error(), "Server is not running");
  EXPECT_EQ(events->events(),
            std::vector<RecordedEvent>{log_event("[停止] 停止信号已发送 (后台处理中...)")});

  // The next start clears the mark, so a later clean exit is not taken for a stop.
  start("exit 0\n");
  ASSERT_TRUE(wait_log("[进程] llama-server 正常退出"));
  EXPECT_FALSE(server.stop_requested->load());
}

TEST_F(SupervisorTest, StopOfARunningFlagWithoutPidIsRefused) {
  server.is_running->store(true);
  EXPECT_EQ(server.stop(app).error(), "No PID stored for running server");
  server.is_running->store(false);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(SupervisorTest, TrayStopLogsFirstAndStopsAfterAPause) {
  start(kReadyScript);
  ASSERT_TRUE(wait_ready());
  std::uint32_t pid = launched_pids().at(0);

  stop_in_background(app, server);
  EXPECT_EQ(events->logs().back(), "[停止] 正在停止 llama-server (后台处理)...");
  EXPECT_TRUE(server.stop_requested->load());
  ASSERT_TRUE(wait_log("[进程] llama-server 已优雅退出"));
  ASSERT_TRUE(wait_log(stopped_line(pid)));
}

// A server started again right after a stop must not be unregistered by the old stop routine,
// which finishes two seconds after its request.
TEST_F(SupervisorTest, LateStopRoutineLeavesANewServerRegistered) {
  start(kReadyScript);
  ASSERT_TRUE(wait_ready());
  std::uint32_t first = launched_pids().at(0);

  request_stop(app, server);
  ASSERT_TRUE(wait_log("[进程] llama-server 已优雅退出"));
  start_in_background(app, server);
  ASSERT_TRUE(wait_launches(2));
  ASSERT_TRUE(wait_log(stopped_line(first)));

  std::uint32_t second = launched_pids().at(1);
  auto all = events->events();
  const RecordedEvent model_named{"model-name-event", "tiny.gguf"};
  auto announced =
      std::find(std::find(all.begin(), all.end(), model_named) + 1, all.end(), model_named);
  EXPECT_LT(announced - all.begin(),
            std::find(all.begin(), all.end(), log_event(stopped_line(first))) - all.begin())
      << "the new server was not registered before the old routine finished";
  EXPECT_TRUE(server.is_running->load());
  EXPECT_EQ(registered_pid(), second);

  // And it can still be stopped.
  request_stop(app, server);
  ASSERT_TRUE(wait_log(stopped_line(second)));
  EXPECT_FALSE(server.is_running->load());
}

}  // namespace
}  // namespace zelvoro::testing
