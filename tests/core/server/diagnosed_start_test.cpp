#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/socket.h"
#include "core/server/supervisor_sandbox.h"

namespace zelvoro::testing {
namespace {

// The lines of a 2026 server's start at its default verbosity.
const std::string kCurrentServerStart =
    "err 0.00.24 I srv    load_model: loading model '{model}'\n"
    "err 0.00.45 I srv    load_model: initializing, n_slots = 4, n_ctx_slot = 256\n"
    "err 0.00.46 I srv  server_run_i: model loaded\n"
    "err 0.00.46 I srv  server_on_li: listening on http://{host}:{port}\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DiagnosedStartTest : public SupervisorTest {
 protected:
  // The last crash report, or "" when none came.
  std::string crash_report_text() const {
    auto crashes = events->payloads("crash-event");
    return crashes.empty() ? "" : crashes.back().get<std::string>();
  }
};

TEST_F(DiagnosedStartTest, AStartShowsEachStageTheServerReachesBeforeItRuns) {
  start(kCurrentServerStart + "stay\n");
  ASSERT_TRUE(wait_status("running"));
  std::vector<std::string> seen;
  // The walk ends at the "running" status, so a stage announced after it would be absent from
  // `seen` and fail the comparison. This checks the order as well as the names.
  for (const auto& event : events->events()) {
    if (event.name == "start-stage-event") seen.push_back(event.payload.get<std::string>());
    if (event == status_event("running")) break;
  }
  // Four lines are printed but only three bring a stage: "launching" has no line of its own, and
  // "model loaded" adds none.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"launching", "loading-model", "initializing", "listening"}));
  // The numbers come from "n_slots = 4, n_ctx_slot = 256". Whole JSON objects are compared, so an
  // added "device" or "reason" key, or a second event, would fail.
  EXPECT_EQ(
      events->payloads("backend-detail-event"),
      (std::vector<nlohmann::json>{{{"backend", "cpu"}, {"context_per_slot", 256}, {"slots", 4}}}));
}

TEST_F(DiagnosedStartTest, AVulkanLaunchWithoutAUsableGpuIsToldAsCpuAndKept) {
  config.backend = "vulkan";
  start("err warning: no usable GPU found, --gpu-layers option will be ignored\n" +
        kCurrentServerStart + "stay\n");
  ASSERT_TRUE(wait_status("running"));
  // The start-up watch has passed: whatever it says about the GPU has been said.
  ASSERT_TRUE(wait_log("[健康检查] Vulkan 后端启动正常", 60s));

  EXPECT_EQ(launched_pids().size(), 1u) << "the server that works is kept";
  EXPECT_EQ(count("backend-event", "cpu"), 1u);
  EXPECT_EQ(count("backend-event", "vulkan"), 0u);
  EXPECT_TRUE(logs_starting_with("[Vulkan] Vulkan GPU 后端启动成功").empty());
  EXPECT_EQ(logs_starting_with("[Vulkan] llama-server 未找到可用的 GPU").size(), 1u);
  EXPECT_TRUE(events->payloads("vulkan-fallback").empty());
  auto details = events->payloads("backend-detail-event");
  ASSERT_EQ(details.size(), 1u);
  // The back end told is "cpu" although the config asks for "vulkan". The reason is matched by a
  // part only, here the server's own words.
  EXPECT_EQ(details[0]["backend"], "cpu");
  EXPECT_TRUE(contains(details[0]["reason"].get<std::string>(), "no usable GPU found"));
}

TEST_F(DiagnosedStartTest, AVulkanLaunchThatFindsTheGpuSaysWhichAndHowManyLayers) {
  config.backend = "vulkan";
  // The device name is what stands between "0 = " and " | uma", with its inner comma and brackets
  // kept. "offloaded 3/3" gives offloaded 3 and total 3.
  start(
      "err ggml_vulkan: 0 = llvmpipe (LLVM 15.0.6, 256 bits) | uma: 0 | fp16: 1\n"
      "err load_tensors: offloaded 3/3 layers to GPU\n" +
      kCurrentServerStart + "stay\n");
  ASSERT_TRUE(wait_status("running"));
  ASSERT_TRUE(wait_log("[Vulkan] Vulkan GPU 后端启动成功", 60s));
  EXPECT_EQ(count("backend-event", "vulkan"), 1u);
  EXPECT_EQ(events->payloads("backend-detail-event"),
            (std::vector<nlohmann::json>{{{"backend", "vulkan"},
                                          {"device", "llvmpipe (LLVM 15.0.6, 256 bits)"},
                                          {"offloaded", 3},
                                          {"total", 3},
                                          {"context_per_slot", 256},
                                          {"slots", 4}}}));
  EXPECT_EQ(logs_starting_with("[Vulkan] GPU: "),
            std::vector<std::string>{"[Vulkan] GPU: llvmpipe (LLVM 15.0.6, 256 bits) · 3/3 层"});
}

// A taken port would end the CPU launch the same way: no fallback, the reason is said.
TEST_F(DiagnosedStartTest, AVulkanLaunchEndedByACauseOutsideTheGpuDoesNotFallBack) {
  config.backend = "vulkan";
  start(
      "err 0.00.167 E srv         start: couldn't bind HTTP server socket, hostname: {host}, "
      "port: {port}\n"
      "exit 1\n");
  ASSERT_TRUE(wait_status("stopped"));
  // Reaching "stopped" does not mean that the crash report has been recorded yet, so it is awaited
  // separately.
  ASSERT_TRUE(events->wait_until([](const auto& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const RecordedEvent& event) { return event.name == "crash-event"; });
  }));
  const std::string explanation =
      "API 端口 " + sandbox_port_text() +
      " 已被其他程序占用。请关闭占用该端口的程序，或在「设置」中更换 API 端口。";
  // A fallback would have launched a second process, so a single PID shows that there was none.
  EXPECT_EQ(launched_pids().size(), 1u);
  EXPECT_TRUE(events->payloads("vulkan-fallback").empty());
  EXPECT_EQ(crash_report_text(), "llama-server 异常退出\n退出码: 1 (0x00000001)\n" + explanation);
  EXPECT_EQ(logs_starting_with("[启动错误] "),
            std::vector<std::string>{"[启动错误] " + explanation});
}

TEST_F(DiagnosedStartTest, ACrashExplainsTheCauseTheServerPrinted) {
  std::filesystem::copy_file(
      std::filesystem::path(ZELVORO_TRANSCRIPTS_DIR) / "built-missing-model.stderr",
      folder() / "llama" / "missing-model.stderr");
  start("replay missing-model.stderr\nexit 1\n");
  ASSERT_TRUE(wait_status("error"));
  ASSERT_TRUE(events->wait_until([](const auto& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const RecordedEvent& event) { return event.name == "crash-event"; });
  }));
  // This path comes from the replayed recording, not from the sandbox's own model file.
  const std::string explanation =
      "找不到模型文件: /home/user/zelvoro/models/missing.gguf。请在「设置」中重新选择模型。";
  EXPECT_EQ(crash_report_text(), "llama-server 异常退出\n退出码: 1 (0x00000001)\n" + explanation);
  EXPECT_EQ(logs_starting_with("[诊断] "), std::vector<std::string>{"[诊断] " + explanation});
}

TEST_F(DiagnosedStartTest, ATakenPortRefusesTheStartBeforeAnythingIsLaunched) {
  // Port 0 lets the system pick a free port, which local_port() then reads back. `holder` must
  // live until the end of the test, as its open socket is what keeps the port taken.
  auto holder = platform::tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(holder) << holder.error();
  auto port = platform::local_port(*holder);
  ASSERT_TRUE(port);
  config.api_port = *port;
  start(kReadyScript + "stay\n");
  ASSERT_TRUE(wait_status("stopped"));
  auto refused = logs_starting_with("[启动错误] ");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("[启动错误] API 端口 " + std::to_string(*port) +
                                     " 已被其他程序占用。"))
      << refused[0];
  // With no PID and no crash event, the refusal is told as a start error and not as a crash.
  EXPECT_TRUE(launched_pids().empty());
  EXPECT_TRUE(events->payloads("crash-event").empty());
}

}  // namespace
}  // namespace zelvoro::testing
