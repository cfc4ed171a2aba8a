/*
 * Drives `handle_command` by name and JSON arguments, as a page would, and checks the answer, the
 * stderr diagnostics, the emitted events and config.json. The fixture points the program folder
 * and the user's folders into a scratch folder, so config.json is read and written there. Its
 * `run` pairs each answer with what the command wrote to stderr. The save tests share one rule: a
 * rejected argument or key is refused before anything is logged or written.
 */
#include "core/commands/command_handler.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/app_info.h"
#include "core/config/config_file.h"
#include "core/config/server_config_json.h"
#include "core/server/server_process.h"
#include "core/webui/webui_server.h"
#include "support/recording_emitter.h"
#include "support/scratch_folder.h"
#include "support/user_environment.h"

namespace zelvoro {
namespace {

using nlohmann::json;

// A command's answer with the stderr text written while it ran.
struct Answer {
  Result<nlohmann::ordered_json> result;
  std::string error_stream;
};

class CommandHandlerTest : public ::testing::Test {
 protected:
  CommandHandlerTest() {
    context.app.events = events;
    // Captures `this` rather than the path, so a test can assign `exe_dir` later and the next
    // command sees the new folder.
    context.app.exe_dir = [this]() -> Result<std::filesystem::path> { return exe_dir; };
    // Never the user's own folders, should a test make the copy an installed one.
    context.app.environment =
        testing::user_environment(folder / "user-config", folder / "user-data");
    // The route to the loopback address starts at the loopback address itself, so the probe has a
    // fixed answer on a machine without a network.
    context.lan_probe_ip = "127.0.0.1";
  }

  // GoogleTest allows one stderr capture at a time, so each one is opened and closed within this
  // call. The command has to finish before the text is collected.
  Answer run(std::string_view name, const json& arguments = json::object()) {
    ::testing::internal::CaptureStderr();
    auto result = handle_command(context, name, arguments);
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
  }

  testing::ScratchFolder folder;
  std::filesystem::path exe_dir = folder.path();
  std::shared_ptr<testing::RecordingEmitter> events = std::make_shared<testing::RecordingEmitter>();
  ServerProcess server;
  WebUiServer webui;
  CommandContext context{AppContext{}, server, webui};
};

// Differs from the defaults in backend, port and temperature (vulkan, 58088 and 0.1), so a default
// answered by mistake is noticed. The model path adds backslashes and non-ASCII text that have to
// survive the JSON.
ServerConfig cpu_on_8080() {
  ServerConfig config;
  config.backend = "cpu";
  config.api_port = 8080;
  config.model_path = "D:\\模型\\a.gguf";
  config.temperature = 1.0f;
  return config;
}

TEST_F(CommandHandlerTest, StatusAnswersWhereTheServerStands) {
  auto status = [&] {
    // An ASSERT cannot be used here, since it returns without a value and this lambda gives a
    // string. A failed command therefore yields an empty text, which matches no status.
    auto answer = run("get_status");
    EXPECT_TRUE(answer.result) << answer.result.error();
    return answer.result ? answer.result->get<std::string>() : std::string();
  };
  EXPECT_EQ(status(), "stopped");
  ASSERT_TRUE(server.claim_start([] {}));
  EXPECT_EQ(status(), "starting");
  // The test launches nothing: it steps the server's state by hand, with empty callbacks, in the
  // order a real start and stop would take.
  auto launch = server.register_launch(platform::ProcessRef(7, nullptr), "cpu", false, [] {});
  ASSERT_TRUE(launch);
  EXPECT_EQ(status(), "starting") << "registered, not ready yet";
  server.announce_running(*launch, [] {});
  EXPECT_EQ(status(), "running");
  ASSERT_TRUE(server.begin_stop([] {}));
  EXPECT_EQ(status(), "stopping");
  // The process is unregistered while the stop is still under way; `finish_stop` then completes
  // the way to "stopped".
  server.unregister(*launch, 0u, [](ExitVerdict, ServerStatus) {});
  server.finish_stop([] {});
  EXPECT_EQ(status(), "stopped");
  // Asking for the status emits nothing, and the callbacks above are empty.
  EXPECT_TRUE(events->events().empty());
}

TEST_F(CommandHandlerTest, GetConfigWithoutFileAnswersTheDefaultsAndCreatesIt) {
  auto answer = run("get_config");
  ASSERT_TRUE(answer.result) << answer.result.error();
  EXPECT_EQ(config_from_json(*answer.result).value(), ServerConfig{});
  // The field is a float. Widened to a double as it is, 0.1f would print as 0.10000000149011612,
  // so the conversion to JSON has to keep the short form.
  EXPECT_EQ((*answer.result)["temperature"].dump(), "0.1");
  EXPECT_EQ(answer.error_stream, "[config] loaded config: backend=vulkan, port=58088\n");
  EXPECT_EQ(folder.read("config.json"), format_config_text(ServerConfig{}).value());
}

TEST_F(CommandHandlerTest, GetConfigAnswersTheStoredRecord) {
  ASSERT_TRUE(write_config(cpu_on_8080(), folder / "config.json"));
  auto answer = run("get_config");
  ASSERT_TRUE(answer.result) << answer.result.error();
  EXPECT_EQ(config_from_json(*answer.result).value(), cpu_on_8080());
  EXPECT_EQ(answer.error_stream, "[config] loaded config: backend=cpu, port=8080\n");
}

TEST_F(CommandHandlerTest, SaveConfigWritesTheRecordAndAnswersNull) {
  ASSERT_TRUE(write_config(ServerConfig{}, folder / "config.json"));
  auto answer = run("save_config", {{"configJson", config_to_json(cpu_on_8080())}});
  ASSERT_TRUE(answer.result) << answer.result.error();
  // Success is a JSON null, to be told apart from an error, which leaves no result.
  EXPECT_TRUE(answer.result->is_null());
  EXPECT_EQ(answer.error_stream,
            "[config] saving config: backend=cpu, port=8080\n[config] config saved OK\n");
  // Compares the file's text, not just its values, so a change of format shows up too.
  EXPECT_EQ(folder.read("config.json"), format_config_text(cpu_on_8080()).value());
  EXPECT_TRUE(events->events().empty());
}

// A file that is no record is kept as the backup before the save replaces it: its bytes are
// not lost.
TEST_F(CommandHandlerTest, SaveConfigKeepsAFileThatIsNoRecordAsTheBackup) {
  folder.write("config.json", "old");
  auto answer = run("save_config", {{"configJson", config_to_json(cpu_on_8080())}});
  ASSERT_TRUE(answer.result) << answer.result.error();
  EXPECT_EQ(folder.read("config.json"), format_config_text(cpu_on_8080()).value());
  EXPECT_EQ(folder.read("config.json.bak"), "old");
  EXPECT_NE(answer.error_stream.find("config.json could not be used (parse error at line 1"),
            std::string::npos)
      << answer.error_stream;
}

TEST_F(CommandHandlerTest, SaveConfigWithABadArgumentNamesItAndTouchesNothing) {
  // Each row breaks one thing: a key left out, a number given as text, the whole record given as
  // text, the argument under another name, or null in place of the arguments.
  json without_backend = config_to_json(ServerConfig{});
  without_backend.erase("backend");
  json port_as_text = config_to_json(ServerConfig{});
  port_as_text["api_port"] = "58088";
  struct Row {
    const char* name;
    json arguments;
    std::string reader_error;
  };
  for (const auto& row : {
           Row{"missing_backend", {{"configJson", without_backend}}, "missing key `backend`"},
           Row{"port_as_text", {{"configJson", port_as_text}}, "`api_port`"},
           Row{"config_as_text", {{"configJson", "{}"}}, "expected a configuration object"},
           Row{"argument_missing", {{"config", config_to_json(ServerConfig{})}}, "missing"},
           Row{"no_arguments_at_all", json(nullptr), "missing"},
       }) {
    // Written again for each row, so that one row's damage cannot hide behind the next.
    folder.write("config.json", "keep me");
    auto answer = run("save_config", row.arguments);
    ASSERT_FALSE(answer.result) << row.name;
    const std::string& error = answer.result.error();
    EXPECT_TRUE(error.starts_with("invalid argument `configJson` of command `save_config`: "))
        << error;
    EXPECT_NE(error.find(row.reader_error), std::string::npos) << error;
    // Not even the "saving config" line appears, as the argument is refused before the save
    // begins.
    EXPECT_EQ(answer.error_stream, "") << row.name;
    EXPECT_EQ(folder.read("config.json"), "keep me") << row.name;
  }
}

TEST_F(CommandHandlerTest, SaveConfigRefusesAKeyTheServerCannotUseAndNeverEchoesIt) {
  // One key for each rule: a leading '#', a blank, bytes outside ASCII, and 257 characters where
  // 256 are the limit.
  for (const std::string& key :
       std::vector<std::string>{"#comment-like", "with blank", "密钥", std::string(257, 'k')}) {
    folder.write("config.json", "keep me");
    ServerConfig config;
    config.api_key = key;
    auto answer = run("save_config", {{"configJson", config_to_json(config)}});
    ASSERT_FALSE(answer.result) << key;
    EXPECT_TRUE(answer.result.error().starts_with("保存配置失败: `api_key` "))
        << answer.result.error();
    // The error reaches the page and perhaps a log, so it describes the fault without quoting the
    // key.
    EXPECT_EQ(answer.result.error().find(key), std::string::npos) << answer.result.error();
    EXPECT_EQ(answer.error_stream, "");
    EXPECT_EQ(folder.read("config.json"), "keep me");
  }
}

TEST_F(CommandHandlerTest, SavedKeyComesBackFromGetConfigAndStaysOutOfTheDiagnostics) {
  ServerConfig config = cpu_on_8080();
  config.api_key = "sk-Zelvoro_1";
  auto saved = run("save_config", {{"configJson", config_to_json(config)}});
  ASSERT_TRUE(saved.result) << saved.result.error();
  auto answer = run("get_config");
  ASSERT_TRUE(answer.result) << answer.result.error();
  // The page needs the key back to show and save it again; the two checks below keep it out of
  // stderr.
  EXPECT_EQ((*answer.result)["api_key"], "sk-Zelvoro_1");
  EXPECT_EQ(saved.error_stream.find("sk-Zelvoro_1"), std::string::npos);
  EXPECT_EQ(answer.error_stream.find("sk-Zelvoro_1"), std::string::npos);
}

TEST_F(CommandHandlerTest, SaveConfigIntoAnUnwritablePlaceIsRejectedAndDiagnosed) {
  // A program folder that cannot be written makes an installed copy; its user folder cannot be
  // made either.
  folder.write("plain-file", "x");
  // A plain file as the program folder: no config.json can be created inside it, whatever rights
  // the user running the tests has.
  exe_dir = folder / "plain-file";
  context.app.environment = testing::user_environment(folder / "plain-file", folder / "plain-file");
  auto answer = run("save_config", {{"configJson", config_to_json(ServerConfig{})}});
  ASSERT_FALSE(answer.result);
  const std::string prefix = "保存配置失败: Failed to write config.json: ";
  const std::string& error = answer.result.error();
  ASSERT_TRUE(error.starts_with(prefix)) << error;
  EXPECT_NE(error.find("(os error "), std::string::npos) << error;
  // The caller's error carries a prefix that the diagnostic line leaves out. It is cut by its size
  // in bytes, 20 in UTF-8: six characters of three bytes, a colon and a blank.
  std::string inner = error.substr(std::string("保存配置失败: ").size());
  EXPECT_EQ(answer.error_stream,
            "[config] saving config: backend=vulkan, port=58088\n"
            "[config] save FAILED: " +
                inner + "\n");
}

TEST_F(CommandHandlerTest, LanAddressIsTheLocalEndOfTheRoute) {
  auto answer = run("get_lan_ip");
  ASSERT_TRUE(answer.result) << answer.result.error();
  EXPECT_EQ(*answer.result, "127.0.0.1");
}

TEST_F(CommandHandlerTest, LanAddressFailureNamesTheStep) {
  // Not an IP address, so the probe fails before any route is looked up.
  context.lan_probe_ip = "not-an-address";
  auto answer = run("get_lan_ip");
  ASSERT_FALSE(answer.result);
  EXPECT_TRUE(answer.result.error().starts_with("无法探测局域网地址: ")) << answer.result.error();
  EXPECT_NE(answer.result.error().find("(os error "), std::string::npos);
}

TEST_F(CommandHandlerTest, AppVersion) {
  auto answer = run("get_app_version");
  ASSERT_TRUE(answer.result) << answer.result.error();
  EXPECT_EQ(*answer.result, std::string(kAppVersion));
  // The project's version, then at most the development suffix.
  std::string version = answer.result->get<std::string>();
  // Builds between versions add "+dev." and more; any other ending fails.
  EXPECT_TRUE(version == ZELVORO_PROJECT_VERSION ||
              version.starts_with(ZELVORO_PROJECT_VERSION "+dev."))
      << version;
}

TEST_F(CommandHandlerTest, UnknownOrMiscasedNamesAreRejected) {
  // Names are matched exactly: case counts, a blank at the end is not trimmed, and the empty name
  // is unknown like the others.
  for (const char* name : {"Get_Status", "GET_CONFIG", "get_status ", "getStatus", "", "quit"}) {
    auto answer = run(name);
    ASSERT_FALSE(answer.result) << name;
    EXPECT_EQ(answer.result.error(), "unknown command `" + std::string(name) + "`");
  }
  // `get_config` would have created the file, so its absence shows that "GET_CONFIG" was not run
  // as that command.
  EXPECT_FALSE(folder.exists("config.json"));
}

}  // namespace
}  // namespace zelvoro
