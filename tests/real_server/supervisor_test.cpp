// The supervisor against the real llama-server: what a user sees when the program they run is
// the one we build, not the stand-in.

#include <gtest/gtest.h>

#include <string>

#include "core/diagnosis/failure_cause.h"
#include "core/platform/socket.h"
#ifdef _WIN32
#include "real_server/ansi_code_page_win32.h"
#endif
#include "real_server/held_model.h"
#include "real_server/real_server_sandbox.h"
#include "support/line_source.h"
#include "support/process_deadline.h"
#include "support/watched_process.h"

namespace zelvoro::testing {
namespace {

struct ModelPlace {
  const char* name;
  const char* relative;  // UTF-8, "/" between folders
};

class RealServerStartTest : public RealServerTest,
                            public ::testing::WithParamInterface<ModelPlace> {};

// Its own lines reach the log as they are (a model path with Chinese characters included),
// its own readiness lines make it "running", the address shown answers a chat completion, and
// the polite stop ends it through its own clean-up, well inside the stop window.
TEST_P(RealServerStartTest, ItsOwnLinesMakeItRunningItAnswersAndAPoliteStopEndsIt) {
  auto model = use_tiny_model(platform::path_from_utf8(GetParam().relative));
  start();
  ASSERT_TRUE(wait_status("running"));

  auto listening =
      log_containing("listening on http://127.0.0.1:" + std::to_string(config.api_port));
  ASSERT_TRUE(listening) << "the server's own readiness line reached the log";
  EXPECT_TRUE(listening->second.starts_with("[stderr] "));
  auto loaded = log_containing("model loaded");
  ASSERT_TRUE(loaded);
  auto running = position_of("status-event", "running");
  ASSERT_TRUE(running);
  EXPECT_LT(loaded->first, *running);
  EXPECT_LT(listening->first, *running);
  EXPECT_TRUE(log_containing("loading model '" + platform::display_path(model) + "'"))
      << "the model's path, as the server printed it, reads as it is";

  auto hosts = events->payloads("host-event");
  auto ports = events->payloads("port-event");
  ASSERT_FALSE(hosts.empty());
  ASSERT_FALSE(ports.empty());
  std::string address =
      hosts.back().get<std::string>() + ":" + std::to_string(ports.back().get<int>());
  auto answer = http_request(address, "POST", "/v1/chat/completions",
                             R"({"messages":[{"role":"user","content":"你好"}],"max_tokens":8})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(answer->status_line.find(" 200 "), std::string::npos) << answer->status_line;
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << answer->body;
  EXPECT_EQ(body["choices"][0]["message"]["role"], "assistant") << answer->body;
  EXPECT_GT(body["usage"]["prompt_tokens"].get<int>(), 0) << answer->body;

  request_stop(app, server);
  ASSERT_TRUE(wait_stop_reported());
  EXPECT_TRUE(log_containing("cleaning up before exit")) << "the server's own clean-up ran";
  EXPECT_TRUE(log_containing("[进程] llama-server 已优雅退出"));
  EXPECT_FALSE(log_containing("已强制结束"));
  EXPECT_TRUE(events->payloads("crash-event").empty());
}

INSTANTIATE_TEST_SUITE_P(Places, RealServerStartTest,
                         ::testing::Values(ModelPlace{"plain", "models/tiny.gguf"},
                                           ModelPlace{"chinese", "模型 文件夹/小模型.gguf"}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
// A server that runs in the system's ANSI code page (a build without the UTF-8 setting in its
// manifest; any build on Windows before version 1903) prints a model path beyond ASCII in that
// code page: the line reads right in the log, and so does the explanation built from the lines.
// Such a server cannot open that path: it hands its arguments to the model reader as UTF-8.
TEST_F(RealServerTest, LinesInTheAnsiCodePageReadRight) {
  auto name = name_in_the_ansi_code_page();
  if (!name) GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " writes none of the names";
  auto program = install_real_server(folder() / "llama");
  ASSERT_TRUE(run_in_the_ansi_code_page(program));
  config.llama_path = platform::display_path(program);
  auto model = use_tiny_model(platform::path_from_utf8(*name) / "tiny.gguf");
  start();

  ASSERT_TRUE(wait_crash_reported());
  EXPECT_TRUE(log_containing("loading model '" + platform::display_path(model) + "'"));
  EXPECT_TRUE(log_containing(
      "[诊断] " + explain_failure({FailureKind::kModelMissing, platform::display_path(model)})));
}
#endif

// A stop while the model is still loading (its file gives nothing yet): the server has not set
// up its own handling of the request, so the system's default ends it at once, well before the
// stop window (on Windows that of Ctrl+C; on POSIX that of SIGTERM).
TEST_F(RealServerTest, AStopDuringLoadingEndsItAtOnce) {
  if (!HeldModel::possible()) GTEST_SKIP() << HeldModel::kUnavailable;
  HeldModel held(folder());
  ASSERT_TRUE(held.ready());
  launch_without_checks(server_program(), held.path());
  ASSERT_TRUE(wait_log_containing("loading model '"));

  request_stop(app, server);
  ASSERT_TRUE(wait_stop_reported());
  EXPECT_TRUE(log_containing("[进程] llama-server 已优雅退出"));
  EXPECT_FALSE(log_containing("已强制结束"));
  EXPECT_FALSE(log_containing("model loaded"));
  EXPECT_FALSE(position_of("status-event", "running"));
  EXPECT_TRUE(events->payloads("crash-event").empty());
}

// A file that is not a model: the server ends on its own, and its reader's complaint is
// explained.
TEST_F(RealServerTest, AFileThatIsNotAModelIsExplained) {
  config.model_path =
      platform::display_path(write_file("models/not-a-model.gguf", "this is not a model\n"));
  start();
  ASSERT_TRUE(wait_crash_reported());
  EXPECT_TRUE(log_containing("[崩溃] llama-server 异常退出! code: 1 (0x00000001)"));
  auto diagnosis = log_containing("[诊断] ");
  ASSERT_TRUE(diagnosis);
  EXPECT_EQ(diagnosis->second,
            "[诊断] 所选文件不是有效的 GGUF 模型 (gguf_init_from_reader: invalid magic "
            "characters: 'this', expected 'GGUF')。文件可能已损坏或下载不完整，请重新下载或选择其他"
            "模型。");
  EXPECT_EQ(events->payloads("crash-event").size(), 1u);
}

// A port another program holds: the start says so before anything is launched.
TEST_F(RealServerTest, ATakenPortIsExplainedBeforeTheLaunch) {
  use_tiny_model("models/tiny.gguf");
  auto holder = platform::tcp_listen("127.0.0.1:" + std::to_string(config.api_port));
  ASSERT_TRUE(holder) << holder.error();
  start();
  ASSERT_TRUE(wait_status("stopped"));
  auto refusal = log_containing("[启动错误] ");
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->second.starts_with("[启动错误] API 端口 " + std::to_string(config.api_port) +
                                          " 已被其他程序占用。"))
      << refusal->second;
  EXPECT_FALSE(log_containing("[进程] PID: ")) << "nothing was launched";
}

// A port taken after that check, while the server starts: the server's own complaint ends it,
// and the crash is explained with the port.
TEST_F(RealServerTest, APortTakenDuringTheLaunchIsExplainedFromTheServersLine) {
  auto model = use_tiny_model("models/tiny.gguf");
  auto holder = platform::tcp_listen("127.0.0.1:" + std::to_string(config.api_port));
  ASSERT_TRUE(holder) << holder.error();
  launch_without_checks(server_program(), model);

  ASSERT_TRUE(wait_crash_reported());
  EXPECT_TRUE(log_containing("couldn't bind HTTP server socket"));
  EXPECT_TRUE(log_containing(
      "[诊断] " + explain_failure({FailureKind::kPortInUse, std::to_string(config.api_port)})));
}

// Zelvoro ended hard (it cannot clean up) takes its running server along.
TEST_F(RealServerTest, AServerEndsWithAKilledLauncher) {
  use_tiny_model("models/tiny.gguf");
  auto written = write_config(config, config_file_path(folder()));
  ASSERT_TRUE(written) << written.error();
  auto launcher =
      platform::spawn_process(ZELVORO_LAUNCH_AND_HOLD_PORT, {platform::display_path(folder())});
  ASSERT_TRUE(launcher) << launcher.error();
  ProcessDeadline deadline(launcher->ref(), kServerWait);
  LineSource lines(*launcher->take_stdout());

  std::string pid_line = lines.next_starting_with("log-event \"[进程] PID: ");
  ASSERT_FALSE(pid_line.empty());
  auto server_pid =
      static_cast<std::uint32_t>(std::stoul(pid_line.substr(pid_line.find(": ") + 2)));
  WatchedProcess server_process(server_pid);
  ASSERT_TRUE(server_process.valid());
  ASSERT_FALSE(lines.next_starting_with("status-event \"running\"").empty());

  ASSERT_TRUE(launcher->terminate());
  ASSERT_EQ(launcher->wait().value(), kKilledExit);
  EXPECT_TRUE(server_process.ends_within_ten_seconds()) << "the server outlived its launcher";
  if (server_process.alive()) server_process.kill();
}

}  // namespace
}  // namespace zelvoro::testing
