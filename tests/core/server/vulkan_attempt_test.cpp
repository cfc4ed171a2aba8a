/*
 * Checks both outcomes of a start with Vulkan configured: the launch is kept after a watch period,
 * or it is given up and replaced by a CPU launch. A test builds one script whose lines are tagged
 * for the launch that should run them, starts it, and compares what the supervisor reported with
 * an exact, ordered list. Process ids belong to that list, so a test first waits for an event that
 * proves the launch happened. The fallback tests share one routine and pass in only the reason and
 * the log lines particular to their failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/server/supervisor_sandbox.h"

namespace zelvoro::testing {
namespace {

// The tail of the logged command line that both launches share; command_line() adds the backend's
// own flag after it. It is compared as text, so order and spacing count.
const std::string kVulkanCommandLine = " --host=127.0.0.1 --port=" + sandbox_port_text() +
                                       " -c=4096 -b=512 --temp=0.1 --top-p=0.7 "
                                       "--repeat-penalty=1.05 --threads=4";

class VulkanTest : public SupervisorTest {
 protected:
  // The constructor runs before SetUp() and the test body, so the wanted backend is in place
  // before start().
  VulkanTest() { config.backend = "vulkan"; }

  std::string command_line(bool vulkan) const {
    return "[启动] llama-server -m=" + shown(model_file()) + kVulkanCommandLine +
           (vulkan ? " -ngl=99" : " --device=none");
  }

  // Script lines of the stand-in that run only on the Vulkan launch, or only on the CPU one.
  static std::string only_on(const std::string& launch, const std::string& script) {
    std::string prefixed;
    std::size_t from = 0;
    // Each line keeps its newline and gets its own tag: "a\nb\n" for cpu becomes "[cpu] a\n[cpu]
    // b\n". Text after the last newline is dropped, so a script has to end with one.
    for (std::size_t end; (end = script.find('\n', from)) != std::string::npos; from = end + 1) {
      prefixed += "[" + launch + "] " + script.substr(from, end - from + 1);
    }
    return prefixed;
  }
  static std::string on_vulkan(const std::string& script) { return only_on("vulkan", script); }
  static std::string on_cpu(const std::string& script) { return only_on("cpu", script); }

  // The supervisor's events from the start request up to the CPU launch's announcements.
  void expect_fallback(const std::string& reason, const std::vector<RecordedEvent>& before) {
    // The same text is expected twice, as a log line and as the payload of "vulkan-fallback".
    std::string fallback =
        "[Vulkan] Vulkan backend 启动失败 (" + reason + "), 已自动切换为 CPU 模式";
    // Both waits come before the ids are read and the events compared, because the list below
    // needs the CPU launch to be complete. A failed ASSERT leaves only this function, not the
    // calling test, so the call belongs at the end of a test.
    ASSERT_TRUE(wait_status("running"));
    ASSERT_TRUE(events->wait_until([](const auto& all) {
      return std::find(all.begin(), all.end(), RecordedEvent{"model-name-event", "tiny.gguf"}) !=
             all.end();
    }));
    auto pids = launched_pids();
    // One Vulkan launch and one CPU launch: neither is repeated.
    ASSERT_EQ(pids.size(), 2u);

    std::vector<RecordedEvent> expected{log_event("[启动] 正在后台启动 llama-server..."),
                                        status_event("starting"),
                                        log_event("[Vulkan] 正在检测 Vulkan GPU 兼容性..."),
                                        log_event("[启动] 使用 Vulkan 后端 (GPU Layers: 99)"),
                                        log_event(command_line(true)),
                                        log_event("[进程] PID: " + std::to_string(pids[0]))};
    // What the failing attempt logged falls between its PID line and the fallback message.
    expected.insert(expected.end(), before.begin(), before.end());
    expected.insert(expected.end(), {log_event(fallback),
                                     {"vulkan-fallback", fallback},
                                     log_event("[启动] 使用 CPU 后端"),
                                     log_event(command_line(false)),
                                     log_event("[进程] PID: " + std::to_string(pids[1]))});
    // These events are taken out of the ordered comparison; "running" was awaited above and the
    // backend events are counted below.
    auto said = supervisor_events();
    std::erase_if(said, [](const RecordedEvent& event) {
      return is_launch_announcement(event) || event.name == "backend-event" ||
             event == status_event("running");
    });
    EXPECT_EQ(said, expected);
    // Only the backend that stayed is announced, so the failed attempt leaves no "vulkan" event.
    EXPECT_EQ(count("backend-event", "cpu"), 1u);
    EXPECT_EQ(count("backend-event", "vulkan"), 0u);
    EXPECT_TRUE(events->payloads("crash-event").empty()) << "an ended attempt is no crash";
    EXPECT_EQ(registered_pid(), pids[1]);
    // The configuration keeps asking for Vulkan: the next start tries it again.
    EXPECT_EQ(load_config(config_file_path(folder())).backend, "vulkan");
  }
};

// Zero, one or two distinct Vulkan error lines (a line repeated counts once) are at most
// warnings; the attempt is accepted at the first look after six seconds.
struct AcceptedCase {
  // Becomes the suffix of the test's name, so only letters, digits and underscores fit.
  const char* name;
  // Spliced in front of kReadyScript, so each line needs its own newline.
  const char* lines;
  const char* warning;  // empty when none is expected
};

class VulkanAcceptedTest : public VulkanTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(VulkanAcceptedTest, QuietAttemptIsAcceptedNoSoonerThanSixSeconds) {
  // Taken before start(), so the measured time covers the whole watch and the lower bound of six
  // seconds holds however long the launch takes.
  auto asked = std::chrono::steady_clock::now();
  // The "Found 1 Vulkan devices" line also names ggml_vulkan, yet the quiet case expects no
  // warning: it does not count as an error.
  start(on_vulkan("err ggml_vulkan: Found 1 Vulkan devices:\n" + std::string(GetParam().lines) +
                  kReadyScript));
  ASSERT_TRUE(wait_launches(1));

  // Another start while this one is still being checked is refused and launches nothing
  // (the page may already have been told "running": the server answers during the watch).
  auto refused = start_in_background(app, server);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error() == "Server is already starting" ||
              refused.error() == "Server is already running")
      << refused.error();

  ASSERT_TRUE(wait_log("[Vulkan] Vulkan GPU 后端启动成功"));
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(took, 6s);
  EXPECT_LT(took, 15s);
  ASSERT_TRUE(events->wait_for("model-name-event", "tiny.gguf"));

  // The second start message and the error after it come from the refused start. They stand before
  // the verdict because that start is refused while the first is still being watched.
  std::vector<std::string> expected{"[启动] 正在后台启动 llama-server...",
                                    "[Vulkan] 正在检测 Vulkan GPU 兼容性...",
                                    "[启动] 使用 Vulkan 后端 (GPU Layers: 99)",
                                    command_line(true),
                                    "[进程] PID: " + std::to_string(launched_pids().at(0)),
                                    "[启动] 正在后台启动 llama-server...",
                                    "[启动错误] " + refused.error()};
  if (*GetParam().warning) expected.push_back(GetParam().warning);
  expected.push_back("[健康检查] Vulkan 后端启动正常");
  expected.push_back("[Vulkan] Vulkan GPU 后端启动成功");
  std::vector<std::string> said;
  // Other kinds of event are skipped here and checked by count below.
  for (const auto& event : supervisor_events()) {
    if (event.name == "log-event") said.push_back(event.payload.get<std::string>());
  }
  EXPECT_EQ(said, expected);
  EXPECT_EQ(launched_pids().size(), 1u);
  EXPECT_EQ(count("backend-event", "vulkan"), 1u);
  EXPECT_EQ(count("status-event", "running"), 1u);
  EXPECT_EQ(server.status(), ServerStatus::kRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, VulkanAcceptedTest,
    ::testing::Values(AcceptedCase{"quiet", "", ""},
                      AcceptedCase{"two_distinct_warnings",
                                   "err ggml_vulkan: device lost error\n"
                                   "err ggml_vulkan: device lost error\n"
                                   "err ggml_vulkan: device lost error\n"
                                   "err ggml_vulkan: memory initialized slowly\n",
                                   "[Vulkan] 检测到 2 个初始化警告 (不致命，继续运行)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A, B, A, C make three distinct errors, since the second A is not counted. The reason lists them
// in order of first appearance, and no exit line is needed to end the attempt.
TEST_F(VulkanTest, ThreeDistinctErrorLinesFallBackToCpu) {
  start(on_vulkan("err ggml_vulkan: error A\n"
                  "err ggml_vulkan: error B\n"
                  "err ggml_vulkan: error A\n"
                  "err ggml_vulkan: error C\n") +
        on_cpu(kReadyScript));
  expect_fallback(
      "Vulkan 初始化失败 (检测到 3 个 Vulkan 错误):\n"
      "  ggml_vulkan: error A\n  ggml_vulkan: error B\n  ggml_vulkan: error C",
      {log_event("[Vulkan] 检测到多次 Vulkan 错误，判定初始化失败")});
}

TEST_F(VulkanTest, EarlyExitWithoutOutputFallsBackAsImmediateCrash) {
  start(on_vulkan("exit 3\n") + on_cpu(kReadyScript));
  // The argument below calls launched_pids().at(0) before expect_fallback() does any waiting, and
  // at() throws on an empty list. This wait makes sure that the first launch is recorded by then.
  ASSERT_TRUE(wait_log("[启动] 使用 CPU 后端"));
  expect_fallback("启动后立即崩溃 (exit code: 3 (0x00000003))",
                  {log_event("[健康检查] llama-server 在启动阶段退出 (PID: " +
                             std::to_string(launched_pids().at(0)) + ", code: 3 (0x00000003))")});
}

// Of the four lines written, "load: starting" comes twice and is listed once. The Vulkan error
// moves to the front although it was written second; the others keep their order.
TEST_F(VulkanTest, EarlyExitAfterOutputListsVulkanErrorsFirstThenTheOtherLines) {
  start(on_vulkan("err load: starting\n"
                  "err ggml_vulkan: device lost error\n"
                  "sleep 400\n"
                  "err load: giving up\n"
                  "err load: starting\n"
                  "exit 1\n") +
        on_cpu(kReadyScript));
  ASSERT_TRUE(wait_log("[启动] 使用 CPU 后端"));
  expect_fallback(
      "启动后崩溃 (exit code: 1 (0x00000001)), 最后日志:\n"
      "  ggml_vulkan: device lost error\n  load: starting\n  load: giving up",
      {log_event("[健康检查] llama-server 在启动阶段退出 (PID: " +
                 std::to_string(launched_pids().at(0)) + ", code: 1 (0x00000001))")});
}

}  // namespace
}  // namespace zelvoro::testing
