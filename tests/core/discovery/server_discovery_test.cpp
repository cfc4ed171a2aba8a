/*
 * Checks what a client is told about the server: its status, a reachable address, the key, the
 * model, sampling values and whether images are understood. The tests climb in layers: first the
 * plain functions that turn a recorded snapshot and a stored configuration into a description,
 * then the provider that gathers both from a scratch folder and a status recorder, and last the
 * same provider queried over HTTP while a supervised server starts, runs, stops or crashes. The
 * rule running through them is that a live launch outranks the configuration file, which counts
 * only when nothing is running. The recorder is the shared state: events emitted to it decide
 * which of the two sources applies.
 */
#include "core/discovery/server_discovery.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/config_file.h"
#include "core/config/server_config_json.h"
#include "core/events/event_names.h"
#include "core/server/server_process.h"
#include "core/server/stop_request.h"
#include "core/server/supervisor_sandbox.h"
#include "core/webui/webui_server.h"
#include "core/webui/webui_test_support.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

// One row: a configured host and the base address expected for it at port 58088. The label becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
struct BaseCase {
  const char* label;
  const char* host;
  const char* api_base;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type; without it a failure would print the row as raw bytes.
void PrintTo(const BaseCase& row, std::ostream* out) { *out << row.label; }

class BrowserApiBaseTest : public ::testing::TestWithParam<BaseCase> {};

TEST_P(BrowserApiBaseTest, NamesAnAddressABrowserHereCanReach) {
  EXPECT_EQ(browser_api_base(GetParam().host, 58088), GetParam().api_base);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, BrowserApiBaseTest,
    ::testing::Values(BaseCase{"any_ipv4", "0.0.0.0", "http://127.0.0.1:58088"},
                      BaseCase{"any_ipv6", "::", "http://127.0.0.1:58088"},
                      BaseCase{"any_ipv6_bracketed", "[::]", "http://127.0.0.1:58088"},
                      BaseCase{"empty", "", "http://127.0.0.1:58088"},
                      BaseCase{"loopback", "127.0.0.1", "http://127.0.0.1:58088"},
                      BaseCase{"lan_address", "192.168.1.20", "http://192.168.1.20:58088"},
                      BaseCase{"name", "localhost", "http://localhost:58088"},
                      BaseCase{"ipv6_literal", "::1", "http://[::1]:58088"},
                      BaseCase{"path_in_the_host", "evil.example/x?", "http://127.0.0.1:58088"},
                      BaseCase{"user_info", "evil.example@127.0.0.1", "http://127.0.0.1:58088"},
                      BaseCase{"blank", "127.0.0.1 ", "http://127.0.0.1:58088"},
                      BaseCase{"zone_id", "fe80::1%eth0", "http://127.0.0.1:58088"}),
    [](const auto& info) { return std::string(info.param.label); });

// The sampling values differ from the program's defaults (0.1, 0.7 and 1.05), so a test that sees
// them knows they came from this configuration.
StoredConfig stored_with(const char* host, std::uint16_t port,
                         std::optional<std::string> key = std::nullopt) {
  StoredConfig stored;
  stored.config.host = host;
  stored.config.api_port = port;
  stored.config.temperature = 0.3f;
  stored.config.top_p = 0.9f;
  stored.config.repeat_penalty = 1.1f;
  stored.api_key = std::move(key);
  return stored;
}

TEST(DescribeServerTest, StoppedServerIsDescribedFromTheConfiguration) {
  // A default snapshot stands for "nothing launched yet", so every value below has to come from
  // the stored configuration.
  StatusRecorder::Snapshot last;
  auto discovery = describe_server(last, stored_with("0.0.0.0", 9001, "k"), "m.gguf");
  EXPECT_EQ(discovery.status, "stopped");
  EXPECT_EQ(discovery.api_base, "http://127.0.0.1:9001");
  EXPECT_EQ(discovery.api_key, "k");
  EXPECT_EQ(discovery.model, "m.gguf");
  // The float's shortest text, as the settings page shows it.
  EXPECT_EQ(discovery.temperature, 0.3);
  // Exact equality is meant: 0.9f merely widened to double would be about 0.89999998 and fail
  // here.
  EXPECT_EQ(discovery.top_p, 0.9);
  EXPECT_EQ(discovery.repeat_penalty, 1.1);
}

TEST(DescribeServerTest, RunningServerIsDescribedFromItsLaunch) {
  // Host, port and model all differ from the stored ones passed below, so each expectation shows
  // which source was used.
  StatusRecorder::Snapshot last{"running", "192.168.1.20", 58088, "running.gguf", std::nullopt};
  auto discovery = describe_server(last, stored_with("0.0.0.0", 9001), "configured.gguf");
  EXPECT_EQ(discovery.status, "running");
  EXPECT_EQ(discovery.api_base, "http://192.168.1.20:58088");
  EXPECT_EQ(discovery.api_key, std::nullopt);
  EXPECT_EQ(discovery.model, "running.gguf");
  EXPECT_FALSE(discovery.vision);
}

TEST(DescribeServerTest, VisionFollowsTheRunningLaunchElseTheConfiguredModel) {
  StatusRecorder::Snapshot running{"running", "127.0.0.1", 58088, "v.gguf", "mmproj-v.gguf"};
  // The last argument says whether the configured model has vision. It is set against the launch
  // in both running cases, so the result can only follow the snapshot's projector; once stopped,
  // the argument decides.
  EXPECT_TRUE(describe_server(running, stored_with("0.0.0.0", 9001), "c.gguf", false).vision);
  running.projector.reset();
  EXPECT_FALSE(describe_server(running, stored_with("0.0.0.0", 9001), "c.gguf", true).vision);
  StatusRecorder::Snapshot stopped;
  EXPECT_TRUE(describe_server(stopped, stored_with("0.0.0.0", 9001), "c.gguf", true).vision);
}

// A router announces no model: the page learns that the library is served, by names it asks
// the router for. Without a launch the configuration says how the next start serves.
TEST(DescribeServerTest, LibraryModeNamesNoModel) {
  StoredConfig library = stored_with("0.0.0.0", 9001);
  library.config.serve_mode = "library";
  // The empty model name is what marks this launch as a router. The projector is filled in on
  // purpose, to show that it doesn't count in this mode.
  StatusRecorder::Snapshot running_router{"running", "0.0.0.0", 58088, "", "mmproj.gguf"};
  auto discovery = describe_server(running_router, stored_with("0.0.0.0", 9001), "m.gguf");
  EXPECT_EQ(discovery.serve_mode, "library");
  EXPECT_EQ(discovery.model, "");
  EXPECT_FALSE(discovery.vision) << "no one model of the router is known to see";

  StatusRecorder::Snapshot stopped;
  // Both a model name and vision are offered here, and library mode must drop both.
  discovery = describe_server(stopped, library, "m.gguf", true);
  EXPECT_EQ(discovery.serve_mode, "library");
  EXPECT_EQ(discovery.model, "");
  EXPECT_FALSE(discovery.vision);

  StatusRecorder::Snapshot running_model{"running", "0.0.0.0", 58088, "running.gguf", std::nullopt};
  discovery = describe_server(running_model, library, "m.gguf");
  EXPECT_EQ(discovery.serve_mode, "single") << "the running server counts, not the file";
  EXPECT_EQ(discovery.model, "running.gguf");
}

// The provider on a folder of its own, without any server.
class DiscoveryProviderTest : public ::testing::Test {
 protected:
  // The lambda holds its own copy of the path. The model file can be empty, since these tests look
  // only at its name.
  DiscoveryProviderTest() {
    app_.exe_dir = [folder = folder_.path()]() -> Result<std::filesystem::path> { return folder; };
    testing::write_text_file(folder_ / "models" / "first.gguf", "");
  }

  // Builds a new provider for each question, so nothing carries over between two calls except the
  // folder and the recorder.
  webui::ServerDiscovery ask() { return make_discovery_provider(app_, recorder_)(); }

  testing::ScratchFolder folder_;
  AppContext app_;
  // With a null target the recorder only remembers the events and passes them to nobody.
  std::shared_ptr<StatusRecorder> recorder_ = std::make_shared<StatusRecorder>(nullptr);
  ServerProcess server_;
};

TEST_F(DiscoveryProviderTest, ReadsTheStoredConfigurationAndKey) {
  ServerConfig config;
  config.host = "0.0.0.0";
  config.api_port = 9009;
  // 0.25 is exact in binary, so the comparison below holds without any rounding.
  config.temperature = 0.25f;
  config.api_key = "sk-local";
  auto text = format_config_text(config);
  ASSERT_TRUE(text);
  folder_.write("config.json", *text);

  auto discovery = ask();
  EXPECT_EQ(discovery.status, "stopped");
  EXPECT_EQ(discovery.api_base, "http://127.0.0.1:9009");
  EXPECT_EQ(discovery.api_key, "sk-local");
  EXPECT_EQ(discovery.model, "first.gguf");
  EXPECT_EQ(discovery.temperature, 0.25);
  EXPECT_FALSE(discovery.vision);

  // The configured model's projector, found as a start would find it.
  testing::write_text_file(folder_ / "models" / "mmproj-first-f16.gguf", "");
  EXPECT_TRUE(ask().vision);
}

// No content means that config.json isn't written at all, which is a different case from a file
// with bad content.
struct UnreadableCase {
  const char* label;
  std::optional<std::string> content;
};

void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.label; }

// The parameter interface is added on its own because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class UnreadableConfigTest : public DiscoveryProviderTest,
                             public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableConfigTest, GivesTheDefaultsAndLeavesTheFolderAsItWas) {
  if (GetParam().content) folder_.write("config.json", *GetParam().content);
  // Taken after the case's file is written and before the question, so any file that asking
  // creates, renames or removes shows up as a difference.
  auto before = folder_.names();
  auto discovery = ask();
  EXPECT_EQ(discovery.api_base, "http://127.0.0.1:58088");
  EXPECT_EQ(discovery.api_key, std::nullopt);
  EXPECT_EQ(discovery.temperature, 0.1);
  // Creating, keeping or replacing config.json is the program's own load's business.
  EXPECT_EQ(folder_.names(), before);
  if (GetParam().content) {
    EXPECT_EQ(folder_.read("config.json"), *GetParam().content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableConfigTest,
    ::testing::Values(UnreadableCase{"missing", std::nullopt},
                      UnreadableCase{"not_json", std::string("{\"host\": ")},
                      UnreadableCase{"not_utf8", std::string("{\"api_key\": \"\xff\"}")},
                      UnreadableCase{"key_not_a_string", std::string("{\"api_key\": 5}")},
                      UnreadableCase{"empty_key", std::string("{\"api_key\": \"\"}")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DiscoveryProviderTest, AStopUnderWayShowsAsStoppingUntilTheServerHasStopped) {
  // The window last heard "running"; the supervisor is already ending the server.
  recorder_->emit(events::kStatus, "running");
  // The stop begins while a start is still claimed, so there is something to stop although no
  // process exists.
  ASSERT_TRUE(server_.claim_start([] {}));
  // The supervisor tells the stop as it begins; the answer follows what it told.
  ASSERT_TRUE(server_.begin_stop([&] { recorder_->emit(events::kStatus, "stopping"); }));
  EXPECT_EQ(ask().status, "stopping");
  // The start ends as cancelled with an empty callback, which emits nothing; "stopped" is told
  // only when the stop itself finishes.
  server_.end_start(fail(std::string(kStartCancelled)), [] {});
  server_.finish_stop([&] { recorder_->emit(events::kStatus, "stopped"); });
  EXPECT_EQ(ask().status, "stopped");
}

TEST_F(DiscoveryProviderTest, NoModelAnywhereIsAnEmptyName) {
  std::filesystem::remove(folder_ / "models" / "first.gguf");
  EXPECT_EQ(ask().model, "");
}

// Through the supervisor with the stand-in server and the WebUI server, as the chat page asks.
class DiscoveryThroughTheSupervisor : public testing::SupervisorTest {
 protected:
  // The recorder replaces the sandbox's event sink before any server starts, so it hears every
  // status. Port 0 lets the system pick a free port, and start returns the real one. The check is
  // an EXPECT because ASSERT can't be used in a constructor; on failure the port stays 0.
  DiscoveryThroughTheSupervisor() {
    app.events = recorder_;
    webui_folder_ = folder() / "webui";
    std::filesystem::create_directories(webui_folder_);
    webui_.set_webui_dir(webui_folder_);
    webui_.set_discovery_provider(make_discovery_provider(app, recorder_));
    auto port = webui_.start(0);
    EXPECT_TRUE(port) << port.error();
    port_ = port ? *port : 0;
  }

  // Asks as a page would, over a raw HTTP request, and parses what follows the blank line; the 4
  // skips "\r\n\r\n". An answer without that line gives JSON null, whose fields compare unequal to
  // any expected text, so the test fails instead of throwing.
  nlohmann::json discovery() {
    std::string answer = testing::round_trip(
        port_, "GET /.zelvoro/server.json HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                   "\r\n\r\n");
    auto body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return nullptr;
    return nlohmann::json::parse(answer.substr(body + 4), nullptr, false);
  }

  // Searches all the events so far, so a launch that happened before the call is noticed too.
  bool wait_launched() const {
    return events->wait_until([](const auto& all) {
      return std::any_of(all.begin(), all.end(),
                         [](const auto& event) { return event.name == "model-name-event"; });
    });
  }

  // Passes events on to the sandbox's own recorder, on which the waiting helpers of this fixture
  // depend.
  std::shared_ptr<StatusRecorder> recorder_ = std::make_shared<StatusRecorder>(events);
  std::filesystem::path webui_folder_;
  WebUiServer webui_;
  std::uint16_t port_ = 0;
};

TEST_F(DiscoveryThroughTheSupervisor, LaunchedButNotReadyIsStarting) {
  save_config();
  EXPECT_EQ(discovery()["status"], "stopped");

  // One readiness line of three: the server never becomes ready.
  start("err main: model loaded\nstay\n");
  ASSERT_TRUE(wait_launched());
  nlohmann::json starting = discovery();
  EXPECT_EQ(starting["status"], "starting");
  EXPECT_EQ(starting["api_base"], "http://127.0.0.1:" + testing::sandbox_port_text());
  EXPECT_EQ(starting["model"], "tiny.gguf");

  request_stop(app, server);
  ASSERT_TRUE(wait_status("stopped"));
  EXPECT_EQ(discovery()["status"], "stopped");
}

TEST_F(DiscoveryThroughTheSupervisor, RunningServerKeepsItsAddressUntilItStops) {
  save_config();
  nlohmann::json before = discovery();
  EXPECT_EQ(before["status"], "stopped");
  EXPECT_EQ(before["api_base"], "http://127.0.0.1:" + testing::sandbox_port_text());
  EXPECT_EQ(before["model"], "tiny.gguf");

  start(testing::kReadyScript);
  ASSERT_TRUE(wait_ready());
  // A settings change while it runs does not move the running server.
  config.api_port = 58199;
  // Only the file changes here; the launch already recorded keeps the sandbox port.
  save_config();
  nlohmann::json running = discovery();
  EXPECT_EQ(running["status"], "running");
  EXPECT_EQ(running["api_base"], "http://127.0.0.1:" + testing::sandbox_port_text());

  request_stop(app, server);
  ASSERT_TRUE(wait_status("stopped"));
  // With no server left the file counts again, so the port saved during the run, 58199, appears
  // now.
  nlohmann::json stopped = discovery();
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["api_base"], "http://127.0.0.1:58199");
}

// The process exits with code 3 without a stop having been requested, which is why the end is
// reported as "error" and not as "stopped".
TEST_F(DiscoveryThroughTheSupervisor, ACrashIsAnError) {
  // Without readiness lines: a "running" from the output readers may otherwise come after the
  // exit monitor's "error" (the readers and the monitor are separate threads).
  start("exit 3\n");
  ASSERT_TRUE(wait_status("error"));
  EXPECT_EQ(discovery()["status"], "error");
}

}  // namespace
}  // namespace zelvoro
