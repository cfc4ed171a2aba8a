#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_context.h"
#include "core/config/config_file.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/process_id.h"
#include "core/server/server_process.h"
#include "core/server/start_task.h"
#include "core/server/stop_request.h"
#include "support/fake_server_folder.h"
#include "support/recording_emitter.h"
#include "support/supervisor_teardown.h"

namespace zelvoro::testing {

using namespace std::chrono_literals;

// The API port of this test process. Tests run side by side (ctest -j, shards), and each start
// checks its port by listening on it for a moment: a port of its own for every process keeps
// one test's check from finding the port held by another's. Below the ranges the systems hand
// out as the local ports of connections (Linux from 32768, Windows from 49152), so that no
// connection of a test running beside this one takes it either.
inline std::uint16_t sandbox_port() {
  static const auto port =
      static_cast<std::uint16_t>(20000 + platform::current_process_id() % 12000);
  return port;
}
inline std::string sandbox_port_text() { return std::to_string(sandbox_port()); }

// The readiness lines of an older server, all on standard error.
inline const std::string kReadyScript =
    "err main: model loaded\n"
    "err main: server is listening on http://127.0.0.1:{port} - starting the main loop\n"
    "err srv  update_slots: all slots are idle\n";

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
    config.api_port = sandbox_port();
    config.backend = "cpu";
    // Numbers, as a configuration from before "自动" holds them: the command lines show them.
    config.context_size = 4096;
    config.gpu_layers = 99;
  }

  ~SupervisorTest() override { end_supervisor_test(app, server, *events, HasFailure(), 30s); }

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path model_file() const { return folder() / "models" / "tiny.gguf"; }
  std::string shown(const std::filesystem::path& path) const {
    return platform::display_path(path);
  }

  // Writes the server's script and config.json, then asks for a start as the page does.
  void start(const std::string& script) {
    write_fake_script(folder(), script);
    save_config();
    ASSERT_TRUE(start_in_background(app, server));
  }

  void save_config() {
    auto written = write_config(config, config_file_path(folder()));
    ASSERT_TRUE(written) << written.error();
  }

  bool wait_log(const std::string& line, std::chrono::milliseconds timeout = 20s) const {
    return events->wait_for("log-event", line, timeout);
  }
  // Waits until a server started with kReadyScript is running, all of it has been read and the
  // launch has finished (the model name is its last announcement).
  bool wait_ready() const {
    return wait_status("running") && wait_log("[stderr] srv  update_slots: all slots are idle") &&
           events->wait_until([](const std::vector<RecordedEvent>& all) {
             return std::any_of(all.begin(), all.end(), [](const RecordedEvent& event) {
               return event.name == "model-name-event";
             });
           });
  }
  bool wait_status(const std::string& status, std::chrono::milliseconds timeout = 20s) const {
    return events->wait_for("status-event", status, timeout);
  }

  // Waits until `launches` processes have been created ("[进程] PID: " lines).
  bool wait_launches(std::size_t launches) const {
    return events->wait_until([launches](const std::vector<RecordedEvent>& all) {
      return static_cast<std::size_t>(
                 std::count_if(all.begin(), all.end(), [](const RecordedEvent& event) {
                   return event.name == "log-event" &&
                          event.payload.get<std::string>().starts_with("[进程] PID: ");
                 })) == launches;
    });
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
    auto registered = server.registered();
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
      // How far a start has come and what the GPU is have tests of their own.
      if (event.name == "start-stage-event" || event.name == "backend-detail-event") continue;
      if (event.name == "log-event") {
        std::string line = event.payload.get<std::string>();
        if (!line.starts_with("[") || line.starts_with("[stderr] ")) continue;
      }
      found.push_back(event);
    }
    return found;
  }

  ScratchFolder folder_;
  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
  AppContext app;
  ServerProcess server;
  ServerConfig config;
};

// Readable failure messages for the recorded events.
inline void PrintTo(const RecordedEvent& event, std::ostream* out) {
  *out << event.name << " " << event.payload.dump();
}

inline RecordedEvent log_event(const std::string& line) { return {"log-event", line}; }
inline RecordedEvent status_event(const std::string& status) { return {"status-event", status}; }

// What a launch announces about the server it started (address, model, projector): sent as the
// launch ends, so it may come before or after the supervisor's own events.
inline bool is_launch_announcement(const RecordedEvent& event) {
  return event.name == "host-event" || event.name == "port-event" ||
         event.name == "model-name-event" || event.name == "projector-event";
}

}  // namespace zelvoro::testing
