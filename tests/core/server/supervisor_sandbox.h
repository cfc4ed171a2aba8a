#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_context.h"
#include "core/config/config_file.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/server/server_process.h"
#include "core/server/start_task.h"
#include "support/fake_server_folder.h"
#include "support/recording_emitter.h"

namespace zelvoro::testing {

using namespace std::chrono_literals;

// An "executable folder" in a temporary place with the stand-in server as llama/llama-server, a
// model file models/tiny.gguf and config.json, and the core pointed at it. At the end every
// server still registered is ended and its exit monitor has reported.
class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() {
    install_fake_server(folder());
    write_text_file(model_file(), "");
    app.events = events;
    app.exe_dir = [folder = folder()]() -> Result<std::filesystem::path> { return folder; };
    config.host = "127.0.0.1";
    config.api_port = 58188;
    config.backend = "cpu";
  }

  ~SupervisorTest() override {
    if (auto registered = server.pid->get()) platform::force_process_end(*registered);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.is_running->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(server.is_running->load()) << "a server outlived its test";
  }

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path model_file() const { return folder() / "models" / "tiny.gguf"; }
  std::string shown(const std::filesystem::path& path) const {
    return platform::display_path(path);
  }

  // Writes the server's script and config.json, then asks for a start as the page does.
  void start(const std::string& script) {
    write_fake_script(folder(), script);
    save_config();
    start_in_background(app, server);
  }

  void save_config() {
    auto written = write_config(config, config_file_path(folder()));
    ASSERT_TRUE(written) << written.error();
  }

  bool wait_log(const std::string& line, std::chrono::milliseconds timeout = 20s) const {
    return events->wait_for("log-event", line, timeout);
  }
  bool wait_status(const std::string& status, std::chrono::milliseconds timeout = 20s) const {
    return events->wait_for("status-event", status, timeout);
  }

  // Log lines that start with `prefix`, in order.
  std::vector<std::string> logs_starting_with(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : events->logs()) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }

  // The ids from the "[进程] PID: " lines, in order.
  std::vector<std::uint32_t> launched_pids() const {
    std::vector<std::uint32_t> pids;
    for (const auto& line : logs_starting_with("[进程] PID: ")) {
      pids.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(line.find(": ") + 2))));
    }
    return pids;
  }

  std::optional<std::uint32_t> registered_pid() const {
    auto registered = server.pid->get();
    if (!registered) return std::nullopt;
    return registered->id();
  }

  // How often an event with that name and payload was emitted.
  std::size_t count(std::string_view name, const nlohmann::json& payload) const {
    std::size_t found = 0;
    for (const auto& event : events->events()) {
      if (event.name == name && event.payload == payload) ++found;
    }
    return found;
  }

  // The events that are not the server's own output lines, i.e. what the supervisor says.
  std::vector<RecordedEvent> supervisor_events() const {
    std::vector<RecordedEvent> found;
    for (const auto& event : events->events()) {
      if (event.name == "log-event") {
        std::string line = event.payload.get<std::string>();
        if (!line.starts_with("[") || line.starts_with("[stderr] ")) continue;
      }
      found.push_back(event);
    }
    return found;
  }

  TempFolder folder_;
  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
  AppContext app;
  ServerProcess server;
  ServerConfig config;
};

inline RecordedEvent log_event(const std::string& line) { return {"log-event", line}; }
inline RecordedEvent status_event(const std::string& status) { return {"status-event", status}; }

}  // namespace zelvoro::testing
