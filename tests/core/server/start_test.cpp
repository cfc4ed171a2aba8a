#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/platform/program_text.h"
#include "core/platform/system_error.h"
#include "core/server/supervisor_sandbox.h"
#include "support/wine.h"

namespace zelvoro::testing {
namespace {

// Readiness signs spread over both streams.
const std::string kCrossStreamReadyScript =
    "err main: model loaded\n"
    "out main: server is listening on http://127.0.0.1:{port} - starting the main loop\n"
    "err srv  update_slots: all slots are idle\n";

TEST_F(SupervisorTest, CpuStartAnnouncesTheLaunchAndThenRunningOnce) {
  start(kCrossStreamReadyScript + "out plain output line\n");
  ASSERT_TRUE(wait_status("running"));
  // This line goes to standard output and the last readiness sign to standard error, so "running"
  // does not show that it has been read; it needs a wait of its own.
  ASSERT_TRUE(wait_log("plain output line"));
  ASSERT_TRUE(events->wait_for("model-name-event", "tiny.gguf"));

  auto pids = launched_pids();
  ASSERT_EQ(pids.size(), 1u);
  auto all = events->events();
  // The comparison below takes begin() + 5, which would run past the end of a shorter list.
  ASSERT_GE(all.size(), 5u);
  // These five come in a fixed order because the process, and with it any output, exists only from
  // the last one on. The sandbox sets gpu_layers to 99, yet a CPU command line shows no layer
  // count, only --device=none.
  EXPECT_EQ(
      std::vector<RecordedEvent>(all.begin(), all.begin() + 5),
      (std::vector<RecordedEvent>{log_event("[启动] 正在后台启动 llama-server..."),
                                  status_event("starting"), log_event("[启动] 使用 CPU 后端"),
                                  log_event("[启动] llama-server -m=" + shown(model_file()) +
                                            " --host=127.0.0.1 --port=" + sandbox_port_text() +
                                            " -c=4096 -b=512 --temp=0.1 --top-p=0.7 "
                                            "--repeat-penalty=1.05 --threads=4 --device=none"),
                                  log_event("[进程] PID: " + std::to_string(pids[0]))}));

  // The address and model come in this order, and before readiness, whichever thread is
  // quicker: whoever hears "running" knows where and what is served.
  std::vector<RecordedEvent> announced;
  for (const auto& event : all) {
    // The scan ends at the first sign of readiness, so an announcement that came later would be
    // missing from `announced` and fail the comparison.
    if (event.name == "backend-event" || event == status_event("running")) break;
    if (event.name == "host-event" || event.name == "port-event" ||
        event.name == "model-name-event" || event.name == "projector-event") {
      announced.push_back(event);
    }
  }
  EXPECT_EQ(announced, (std::vector<RecordedEvent>{{"host-event", "127.0.0.1"},
                                                   {"port-event", sandbox_port()},
                                                   {"model-name-event", "tiny.gguf"},
                                                   {"projector-event", nullptr}}));
  // The script shows three signs over two streams, and the counts prove that together they make
  // one change to running, not one for each sign or reader.
  EXPECT_EQ(count("backend-event", "cpu"), 1u);
  EXPECT_EQ(count("status-event", "running"), 1u);
  // The other reader's lines may come between the two, but no other status may.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].name != "backend-event") continue;
    // With backend-event at 9, log lines at 10 and 11 and the status at 12, `next` stops at 12.
    // Any event there other than "running" fails the test.
    std::size_t next = i + 1;
    while (next < all.size() && all[next].name == "log-event") ++next;
    // If only log lines follow backend-event, `next` reaches the end and all[next] would read
    // outside the list.
    ASSERT_LT(next, all.size());
    EXPECT_EQ(all[next], status_event("running")) << "running follows backend-event";
  }
  EXPECT_EQ(count("log-event", "[stderr] main: model loaded"), 1u);
  EXPECT_EQ(count("log-event", "plain output line"), 1u) << "standard output has no prefix";

  EXPECT_EQ(server.status(), ServerStatus::kRunning);
  EXPECT_EQ(registered_pid(), pids[0]);
}

TEST_F(SupervisorTest, ServerReceivesEachSettingAsOneArgument) {
  // The spaces and Chinese characters in both the folder and the file name show that the path is
  // neither split into several arguments nor garbled on its way to the process.
  std::filesystem::path model =
      folder() / platform::path_from_utf8("我的 模型") / platform::path_from_utf8("中文 a.gguf");
  write_text_file(model, "");
  config.model_path = shown(model);
  // A whole number is written without a decimal part, so 1.0f is expected as "1" below. The 7
  // layers must appear nowhere, because the backend is cpu.
  config.temperature = 1.0f;
  config.gpu_layers = 7;
  start("write-args args.txt\nerr arguments written\n");
  // The script writes this line after the arguments, so once it is logged args.txt can be read in
  // full.
  ASSERT_TRUE(wait_log("[stderr] arguments written"));

  EXPECT_EQ(read_text_file(folder() / "llama" / "args.txt"),
            "-m\n" + shown(model) + "\n--host\n127.0.0.1\n--port\n" + sandbox_port_text() +
                "\n-c\n4096\n-b\n512\n--temp\n1\n--top-p\n0.7\n"
                "--repeat-penalty\n1.05\n--threads\n4\n--device\nnone\n");
  ASSERT_TRUE(events->wait_for("model-name-event", "中文 a.gguf"));
  EXPECT_EQ(logs_starting_with("[启动] llama-server ").at(0),
            "[启动] llama-server -m=" + shown(model) +
                " --host=127.0.0.1 --port=" + sandbox_port_text() +
                " -c=4096 -b=512 --temp=1 --top-p=0.7 "
                "--repeat-penalty=1.05 --threads=4 --device=none");
}

// Two projectors lie beside the model. The one expected shares "gemma-3-4b-it" with the model's
// name; the qwen2 one must be passed over, so being in the same folder is not enough.
TEST_F(SupervisorTest, AModelWithAVisionProjectorBesideItGetsItAndSaysSo) {
  std::filesystem::path model = folder() / "vision" / "gemma-3-4b-it-Q4_K_M.gguf";
  write_text_file(model, "");
  write_text_file(folder() / "vision" / "mmproj-gemma-3-4b-it-f16.gguf", "");
  write_text_file(folder() / "vision" / "mmproj-qwen2-vl-f16.gguf", "");
  config.model_path = shown(model);
  start("write-args args.txt\nerr arguments written\n");
  ASSERT_TRUE(wait_log("[stderr] arguments written"));

  std::string projector = shown(folder() / "vision" / "mmproj-gemma-3-4b-it-f16.gguf");
  EXPECT_TRUE(read_text_file(folder() / "llama" / "args.txt")
                  .ends_with("--device\nnone\n--mmproj\n" + projector + "\n"));
  EXPECT_TRUE(logs_starting_with("[启动] llama-server ").at(0).ends_with(" --mmproj=" + projector));
  ASSERT_TRUE(events->wait_for("projector-event", "mmproj-gemma-3-4b-it-f16.gguf"));
}

TEST_F(SupervisorTest, AModelWithoutAProjectorSaysItHasNone) {
  start(kReadyScript);
  ASSERT_TRUE(wait_status("running"));
  // The event is still sent, with a null payload, so a listener can tell "no projector" from "not
  // announced yet".
  ASSERT_TRUE(events->wait_for("projector-event", nullptr));
}

TEST_F(SupervisorTest, BackendOtherThanExactlyVulkanLaunchesOnCpuWithoutCheck) {
  // Differs from the accepted "vulkan" only in its capital letter, and that is enough to choose
  // the CPU.
  config.backend = "Vulkan";
  start("write-args args.txt\n" + kReadyScript);
  ASSERT_TRUE(wait_status("running"));
  EXPECT_EQ(count("backend-event", "cpu"), 1u);
  EXPECT_TRUE(logs_starting_with("[Vulkan]").empty());
  EXPECT_EQ(read_text_file(folder() / "llama" / "args.txt").find("-ngl"), std::string::npos);
}

// The same line rules as the pump's own tests, through real pipes and a real process: a flood
// arrives whole and in order, "\r\n" is cut, an empty line stays, a line in a legacy code page
// is shown as the platform reads it and the last line needs no newline.
TEST_F(SupervisorTest, RawOutputIsForwardedLineByLine) {
  start("flood 5000 line\nput-err abc\\r\\n\\n\\xC4\\xE3\\nlast\nexit 0\n");
  ASSERT_TRUE(wait_log("[进程] llama-server 正常退出"));
  ASSERT_TRUE(wait_log("[stderr] last"));

  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) expected.push_back("[stderr] line " + std::to_string(i));
  // The expected text for the two bytes is made by the platform's own conversion, since it depends
  // on the code page of the machine. With the flood this makes 5004 lines, compared in order.
  expected.insert(expected.end(),
                  {"[stderr] abc", "[stderr] ",
                   "[stderr] " + platform::text_from_program_output("\xC4\xE3"), "[stderr] last"});
  EXPECT_EQ(logs_starting_with("[stderr] "), expected);
}

// A recorded server output replayed on standard error; `ready` says whether it shows readiness.
struct ReplayCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* transcript;  // a file of the real transcripts, or inline lines
  bool from_file;
  bool ready;
};

class ReplayTest : public SupervisorTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayTest, EveryLineIsForwardedAndReadinessFollowsTheSigns) {
  std::string lines;
  if (GetParam().from_file) {
    // Absolute with its drive on Windows: the server resolves it against its own folder.
    auto transcript = std::filesystem::absolute(std::filesystem::path(ZELVORO_TRANSCRIPTS_DIR) /
                                                GetParam().transcript);
    lines = read_text_file(transcript);
    // With an empty transcript only the end mark would be expected, and a case that is not ready
    // could pass without having replayed anything.
    ASSERT_FALSE(lines.empty()) << "transcript missing: " << GetParam().transcript;
    start("replay " + shown(transcript) + "\nerr end of replay\n");
  } else {
    lines = GetParam().transcript;
    std::string script;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) script += "err " + line + "\n";
    start(script + "err end of replay\n");
  }
  // Lines of one stream are handled in order, so everything before this one has been seen.
  ASSERT_TRUE(wait_log("[stderr] end of replay"));

  std::vector<std::string> expected;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) expected.push_back("[stderr] " + line);
  expected.push_back("[stderr] end of replay");
  EXPECT_EQ(logs_starting_with("[stderr] "), expected);

  // A count of zero proves something only because the end mark has been seen: no line is left that
  // could still bring readiness.
  EXPECT_EQ(count("status-event", "running"), GetParam().ready ? 1u : 0u);
  EXPECT_EQ(count("backend-event", "cpu"), GetParam().ready ? 1u : 0u);
}

// The last case has a listening line ahead of the model loaded line and must not count as ready.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ReplayTest,
    ::testing::Values(ReplayCase{"newer_server_two_line_form",
                                 "2026-cpu-start-requests-sigterm.stderr", true, true},
                      ReplayCase{"older_server_three_signs",
                                 "2025-cpu-start-requests-sigterm.stderr", true, true},
                      ReplayCase{"vulkan_build_without_device",
                                 "2026-vulkan-build-no-usable-device.stderr", true, true},
                      ReplayCase{"older_server_missing_model", "2025-missing-model.stderr", true,
                                 false},
                      ReplayCase{"listening_before_model_loaded",
                                 "I srv  llama_server: listening on http://127.0.0.1:28188\n"
                                 "I srv  llama_server: model loaded\n",
                                 false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// What makes a start fail, and the error it logs; `reached_launch` when the launch had begun.
struct StartFailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing and work only on the
  // folder and configuration they are given.
  void (*arrange)(const std::filesystem::path& folder, ServerConfig& config);
  const char* error;  // as expand_path_text takes it
  bool reached_launch;
};

class StartFailureCaseTest : public SupervisorTest,
                             public ::testing::WithParamInterface<StartFailureCase> {};

// What the system says when asked to run a folder, for "{folder error}" in the table.
std::string folder_launch_error() {
#ifdef _WIN32
  // ERROR_ACCESS_DENIED; Wine (8.0) answers ERROR_INVALID_HANDLE.
  return platform::os_error_text(running_under_wine() ? 6 : 5);
#else
  // Running a directory with exec fails with EACCES, which is 13 on Linux.
  return "Permission denied (os error 13)";
#endif
}

TEST_P(StartFailureCaseTest, LogsTheErrorThenStopped) {
  GetParam().arrange(folder(), config);
  // start() asserts that the request itself is accepted, also in these cases; the failure shows
  // only in the events that follow, hence the wait for "stopped".
  start("exit 0\n");
  ASSERT_TRUE(wait_status("stopped"));
  std::string error = expand_path_text(GetParam().error, folder());
  // Only program_is_a_folder has this placeholder; the other errors are complete after
  // expand_path_text.
  if (auto at = error.find("{folder error}"); at != std::string::npos) {
    error.replace(at, std::string("{folder error}").size(), folder_launch_error());
  }
  std::vector<RecordedEvent> expected{log_event("[启动] 正在后台启动 llama-server..."),
                                      status_event("starting")};
  if (GetParam().reached_launch) {
    expected.push_back(log_event("[启动] 使用 CPU 后端"));
    // The command line is copied from the log because its text is not the point here; at(0)
    // throws, and so fails the test, if none was logged.
    expected.push_back(log_event(logs_starting_with("[启动] llama-server ").at(0)));
  }
  expected.push_back(log_event("[启动错误] " + error));
  expected.push_back(status_event("stopped"));
  // The whole list is compared, so the error has to come before "stopped", and a crash-event or a
  // second status would fail too.
  EXPECT_EQ(supervisor_events(), expected);
  EXPECT_TRUE(launched_pids().empty());
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StartFailureCaseTest,
    ::testing::Values(
        StartFailureCase{"no_program",
                         [](const std::filesystem::path& folder, ServerConfig&) {
                           std::filesystem::remove_all(folder / "llama");
                         },
                         "{exe} not found. Looked in:\n  {D}/llama/{exe}\n  {D}/{exe}", false},
        StartFailureCase{"no_model",
                         [](const std::filesystem::path& folder, ServerConfig&) {
                           std::filesystem::remove_all(folder / "models");
                         },
                         "No .gguf model file found. Checked:\n  (empty) (model_path)\n  "
                         "{D}/models\n  {D}",
                         false},
        StartFailureCase{"program_is_a_folder",
                         [](const std::filesystem::path& folder, ServerConfig& config) {
                           // The folder exists, so the search for the program accepts it and the
                           // error arises only when the system is asked to run it.
                           config.llama_path = platform::display_path(folder / "models");
                         },
                         "Failed to start llama-server: {folder error}", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused start says why and leaves the status as it is: the page keeps showing the server
// that runs, and no "stopped" contradicts it.
TEST_F(SupervisorTest, StartWhileRunningIsRefusedAndTheStatusStaysRunning) {
  start(kReadyScript);
  // Waits for the launch's announcements and the last output line as well as for "running"; one of
  // them arriving late would otherwise land behind `before` and be taken for an event of the
  // refused start.
  ASSERT_TRUE(wait_ready());
  std::size_t before = events->events().size();

  auto refused = start_in_background(app, server);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Server is already running");
  // No wait is needed here: the refusal has logged both its lines by the time start_in_background
  // returns.
  auto all = events->events();
  EXPECT_EQ(std::vector<RecordedEvent>(all.begin() + static_cast<long>(before), all.end()),
            (std::vector<RecordedEvent>{log_event("[启动] 正在后台启动 llama-server..."),
                                        log_event("[启动错误] Server is already running")}));
  EXPECT_EQ(server.status(), ServerStatus::kRunning);
  EXPECT_EQ(launched_pids().size(), 1u);
  EXPECT_EQ(registered_pid(), launched_pids().at(0));
}

TEST_F(SupervisorTest, QuickStartsLaunchOneServerAndTheRefusalsEmitNoStatus) {
  write_fake_script(folder(), kReadyScript);
  save_config();
  ASSERT_TRUE(start_in_background(app, server));
  for (int i = 0; i < 2; ++i) {
    auto refused = start_in_background(app, server);
    ASSERT_FALSE(refused);
    // Already starting, or already running if the first one was very quick.
    EXPECT_TRUE(refused.error() == "Server is already starting" ||
                refused.error() == "Server is already running")
        << refused.error();
  }
  ASSERT_TRUE(wait_ready());
  // Three requests give one "starting" and two logged errors. A "stopped" from a refusal would
  // tell the page that the server being launched had ended.
  EXPECT_EQ(logs_starting_with("[启动错误] ").size(), 2u);
  EXPECT_EQ(launched_pids().size(), 1u);
  EXPECT_EQ(count("status-event", "starting"), 1u);
  EXPECT_EQ(count("status-event", "stopped"), 0u);
  EXPECT_EQ(server.status(), ServerStatus::kRunning);
}

}  // namespace
}  // namespace zelvoro::testing
