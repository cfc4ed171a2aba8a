// Library mode through the supervisor: the stand-in plays a router (its recorded lines, and
// model servers of its own that it starts as the real one does).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/router/model_board.h"
#include "core/server/supervisor_sandbox.h"
#include "support/tiny_model.h"
#include "support/watched_process.h"

namespace zelvoro::testing {
namespace {

class LibraryStartTest : public SupervisorTest {
 protected:
  LibraryStartTest() {
    config.serve_mode = "library";
    std::filesystem::copy_file(tiny_model_file(), model_file(),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(tiny_model_file(), folder() / "models" / "other.gguf");
  }

  std::string transcript(const std::string& name) const {
    return shown(std::filesystem::absolute(std::filesystem::path(ZELVORO_TRANSCRIPTS_DIR) / name));
  }

  // The ids the stand-in's copies wrote ("child PID" on its standard output). Reads the
  // record it is given: a wait hands in the record it holds locked.
  static std::vector<std::uint32_t> children(const std::vector<RecordedEvent>& all) {
    std::vector<std::uint32_t> pids;
    for (const auto& event : all) {
      if (event.name != "log-event") continue;
      auto line = event.payload.get<std::string>();
      if (line.starts_with("child ")) {
        pids.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(6))));
      }
    }
    return pids;
  }
  std::vector<std::uint32_t> children() const { return children(events->events()); }

  bool wait_children(std::size_t count) const {
    return events->wait_until([count](const auto& all) { return children(all).size() == count; });
  }
};

TEST_F(LibraryStartTest, ARouterIsStartedOverThePresetAndRunsAtItsOwnListeningLine) {
  // The two streams are read apart: the model servers' lines go out once the router's own,
  // which tell their ports, have been read.
  std::filesystem::remove(folder() / "llama" / "go");
  start("write-args args.txt\nreplay " + transcript("router-load-chat-unload-stop.stderr") +
        "\nawait go\nreplay-out " + transcript("router-load-chat-unload-stop.stdout") +
        "\nerr end of replay\n");
  ASSERT_TRUE(wait_status("running"));
  ASSERT_TRUE(events->wait_until([](const auto& all) {
    return std::any_of(all.begin(), all.end(), [](const RecordedEvent& event) {
      return event.name == "log-event" &&
             event.payload.get<std::string>().ends_with("with name=tiny-2 on port 41002");
    });
  }));
  write_text_file(folder() / "llama" / "go", "");
  ASSERT_TRUE(wait_log("[stderr] end of replay"));
  ASSERT_TRUE(
      wait_log("[stderr] [41002] 0.09.614.899 I srv    operator(): operator(): cleaning "
               "up before exit..."))
      << "the last of the model servers' lines";
  EXPECT_EQ(count("status-event", "running"), 1u);
  EXPECT_TRUE(events->wait_for("model-name-event", "")) << "a router names no model";

  auto preset = folder() / "logs" / "router-models.ini";
  EXPECT_EQ(read_text_file(folder() / "llama" / "args.txt"),
            "--models-preset\n" + shown(preset) + "\n--models-max\n4\n--host\n127.0.0.1\n--port\n" +
                sandbox_port_text() + "\n");
  std::string text = read_text_file(preset);
  EXPECT_NE(text.find("[*]\nctx-size = 4096\nbatch-size = 512\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[tiny]\nmodel = " + shown(model_file()) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[other]\n"), std::string::npos) << text;
  EXPECT_TRUE(wait_log("[模型库] 2 个模型: other, tiny"));
  EXPECT_FALSE(logs_starting_with("[stderr] [tiny] ").empty())
      << "a model server's lines carry its model's name";
  EXPECT_FALSE(logs_starting_with("[stderr] [41002] ").empty())
      << "a model the library does not have keeps its port";
  EXPECT_TRUE(server.models().serving());
  EXPECT_EQ(server.models().view("tiny")->state, ModelState::kUnloaded)
      << "states come from the router's answers, not from its lines";

  request_stop(app, server);
  ASSERT_TRUE(wait_status("stopped"));
  EXPECT_FALSE(server.models().serving());
}

TEST_F(LibraryStartTest, ALibraryWithoutAServableModelIsRefusedBeforeAnyLaunch) {
  std::filesystem::remove(model_file());
  std::filesystem::remove(folder() / "models" / "other.gguf");
  write_text_file(folder() / "models" / "broken.gguf", "not a model");
  start("err should not run\n");
  ASSERT_TRUE(wait_status("stopped"));
  EXPECT_TRUE(launched_pids().empty());
  auto errors = logs_starting_with("[启动错误] 模型库中没有可用的模型");
  EXPECT_EQ(errors.size(), 1u);
}

// The router ends politely but a model server of its own does not: the monitor of the
// router's exit ends it and says so, before the stop is told.
TEST_F(LibraryStartTest, AModelServerThatOutlivesItsRouterIsEndedAndTheUserTold) {
  write_text_file(folder() / "llama" / "stubborn.script", "ignore-stop\nstay\n");
  start("child stubborn.script\nerr srv  server_on_li: listening on http://127.0.0.1:{port}\n");
  ASSERT_TRUE(wait_status("running"));
  ASSERT_TRUE(wait_children(1));
  WatchedProcess model_server(children()[0]);
  ASSERT_TRUE(model_server.valid());

  request_stop(app, server);
  ASSERT_TRUE(wait_status("stopped"));
  EXPECT_TRUE(model_server.ends_within(5000));
  auto told = logs_starting_with("[进程] llama-server 退出后仍有 1 个模型服务器进程在运行");
  EXPECT_EQ(told.size(), 1u);
  auto lines = events->logs();
  auto told_at = std::find(lines.begin(), lines.end(), told.at(0));
  auto stopped_at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("[停止] llama-server 已停止");
  });
  EXPECT_LT(told_at, stopped_at);
  if (model_server.alive()) model_server.kill();
}

// A router that crashes leaves its model servers to Zelvoro, which ends them.
TEST_F(LibraryStartTest, ARouterCrashTakesItsModelServersWithIt) {
  write_text_file(folder() / "llama" / "stubborn.script", "ignore-stop\nstay\n");
  write_text_file(folder() / "llama" / "go", "");
  std::filesystem::remove(folder() / "llama" / "go");
  start(
      "child stubborn.script\nchild stubborn.script\n"
      "err srv  server_on_li: listening on http://127.0.0.1:{port}\nawait go\ncrash\n");
  ASSERT_TRUE(wait_status("running"));
  ASSERT_TRUE(wait_children(2));
  WatchedProcess first(children()[0]);
  WatchedProcess second(children()[1]);
  write_text_file(folder() / "llama" / "go", "");
  ASSERT_TRUE(wait_status("error"));
  EXPECT_TRUE(first.ends_within(5000));
  EXPECT_TRUE(second.ends_within(5000));
  EXPECT_EQ(logs_starting_with("[进程] llama-server 退出后仍有 2 个模型服务器进程在运行").size(),
            1u);
  if (first.alive()) first.kill();
  if (second.alive()) second.kill();
}

}  // namespace
}  // namespace zelvoro::testing
