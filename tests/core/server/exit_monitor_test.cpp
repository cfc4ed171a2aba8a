#include <gtest/gtest.h>

#include <algorithm>

#include "core/server/exit_monitor.h"
#include "core/server/supervisor_sandbox.h"

namespace zelvoro::testing {
namespace {

// The stand-in's "crash" is a real invalid access on both systems. Under Wine the test script
// turns Wine's debugger off, so that the crash ends the process at once as on Windows.
#ifdef _WIN32
const std::string kCrashCode = "3221225477 (0xC0000005) — STATUS_ACCESS_VIOLATION";
#else
const std::string kCrashCode = "139 (0x0000008B) — SIGSEGV";
#endif

// How a server ends by itself, and what the page is told after "[进程] PID: ".
struct ExitCase {
  const char* name;
  const char* script;
  std::vector<RecordedEvent> told;
};

class ServerExitTest : public SupervisorTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ServerExitTest, ExitMonitorReportsTheOutcome) {
  start(GetParam().script);
  ASSERT_TRUE(events->wait_until([&](const auto& all) {
    return std::find(all.begin(), all.end(), GetParam().told.back()) != all.end();
  }));

  auto said = supervisor_events();
  auto told_from = std::find(said.begin(), said.end(),
                             log_event("[进程] PID: " + std::to_string(launched_pids().at(0))));
  ASSERT_NE(told_from, said.end());
  std::vector<RecordedEvent> after_pid(told_from + 1, said.end());
  // The address events come from the launch, the rest from the monitor, in its own order.
  std::erase_if(after_pid, is_launch_announcement);
  EXPECT_EQ(after_pid, GetParam().told);
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
  EXPECT_EQ(registered_pid(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ServerExitTest,
    ::testing::Values(ExitCase{"clean_exit",
                               "err bye\nexit 0\n",
                               {status_event("stopped"),
                                log_event("[进程] llama-server 正常退出")}},
                      ExitCase{"exit_code_one",
                               "exit 1\n",
                               {status_event("error"),
                                log_event("[崩溃] llama-server 异常退出! code: 1 (0x00000001)"),
                                {"crash-event", crash_message(1)}}},
                      ExitCase{"crash_by_signal",
                               "crash\n",
                               {status_event("error"),
                                log_event("[崩溃] llama-server 异常退出! code: " + kCrashCode),
                                {"crash-event", "llama-server 异常退出\n退出码: " + kCrashCode +
                                                    "\n请检查模型兼容性或切换到 CPU 模式。"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvoro::testing
