#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_context.h"
#include "core/config/config_file.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/socket.h"
#include "core/server/launch.h"
#include "core/server/serve_shape.h"
#include "core/server/server_process.h"
#include "core/server/start_task.h"
#include "core/server/stop_request.h"
#include "support/recording_emitter.h"
#include "support/scratch_folder.h"
#include "support/supervisor_teardown.h"
#include "support/tiny_model.h"

namespace zelvoro::testing {

using namespace std::chrono_literals;

// A real server under an emulator on a busy machine starts in seconds, but may take a minute.
inline constexpr auto kServerWait = 180s;

// The built server (ZELVORO_LLAMA_SERVER_DIR) as a user has it: the folder copied whole into
// `llama_folder`, program, libraries and back-end modules together.
inline std::filesystem::path install_real_server(const std::filesystem::path& llama_folder) {
  std::filesystem::create_directories(llama_folder);
  std::filesystem::copy(
      ZELVORO_LLAMA_SERVER_DIR, llama_folder,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  return llama_folder / ("llama-server" + std::string(platform::kExecutableSuffix));
}

// A loopback port nobody listens on at the moment of asking.
inline std::uint16_t free_loopback_port() {
  auto listener = platform::tcp_listen("127.0.0.1:0");
  if (!listener) return 0;
  auto port = platform::local_port(*listener);
  return port ? *port : 0;
}

struct HttpAnswer {
  std::string status_line;
  std::string body;
};

// One request on a connection of its own, read until the server closes it; no chunked or
// streamed answers are asked for.
inline Result<HttpAnswer> http_request(const std::string& host_and_port, const std::string& method,
                                       const std::string& path, const std::string& body = {}) {
  auto socket = platform::tcp_connect(host_and_port);
  if (!socket) return fail("connect " + host_and_port + ": " + socket.error());
  (void)platform::set_receive_timeout(*socket, kServerWait);
  std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: " + host_and_port + "\r\nConnection: close\r\n";
  if (!body.empty()) {
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  if (auto sent = platform::send_all(*socket, request); !sent) return fail(sent.error());
  std::string answer;
  char buffer[4096];
  for (;;) {
    auto count = platform::receive_some(*socket, buffer, sizeof buffer);
    if (!count) return fail("receive: " + count.error());
    if (*count == 0) break;
    answer.append(buffer, *count);
  }
  std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return fail("no complete answer: " + answer);
  return HttpAnswer{answer.substr(0, answer.find("\r\n")), answer.substr(head_end + 4)};
}

// The built server, copied once for the suite, with the tiny model. Each test gets a folder of
// its own (config.json, models/) with the core pointed at it and the server configured for the
// CPU on a free loopback port; at the end every server still there is ended, and its exit
// monitor has reported.
class RealServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_folder_ = new ScratchFolder();
    server_program_ = install_real_server(suite_folder_->path() / "llama");
  }
  static void TearDownTestSuite() {
    delete suite_folder_;
    suite_folder_ = nullptr;
  }

  RealServerTest() {
    app.events = events;
    app.exe_dir = [folder = folder()]() -> Result<std::filesystem::path> { return folder; };
    config.llama_path = platform::display_path(server_program_);
    config.host = "127.0.0.1";
    config.api_port = free_loopback_port();
    config.backend = "cpu";
    config.context_size = 512;
    config.cpu_threads = 2;
  }

  ~RealServerTest() override { end_supervisor_test(app, server, *events, HasFailure(), 60s); }

  const std::filesystem::path& folder() const { return folder_.path(); }
  static const std::filesystem::path& server_program() { return server_program_; }

  // The tiny model copied to `relative` under the test's folder, and configured.
  std::filesystem::path use_tiny_model(const std::filesystem::path& relative) {
    auto model = folder() / relative;
    std::filesystem::create_directories(model.parent_path());
    std::filesystem::copy_file(tiny_model_file(), model);
    config.model_path = platform::display_path(model);
    return model;
  }

  // Writes `bytes` to `relative` under the test's folder.
  std::filesystem::path write_file(const std::filesystem::path& relative,
                                   const std::string& bytes) {
    auto file = folder() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  // Launches the server with `model` as the start does once it has found the program and the
  // model and checked the port, without those checks: for a port taken after the check, or a
  // model no file check would accept.
  void launch_without_checks(const std::filesystem::path& program,
                             const std::filesystem::path& model) {
    ASSERT_TRUE(server.claim_start([] {}));
    auto shape = single_model_shape(model);
    auto launched = launch_server(server, program, *shape, config, "cpu", false, app);
    ASSERT_TRUE(launched) << launched.error();
    server.end_start({}, [] {});
  }

  // Saves config.json and asks for a start as the page does.
  void start() {
    auto written = write_config(config, config_file_path(folder()));
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(start_in_background(app, server));
  }

  bool wait_status(const std::string& status,
                   std::chrono::milliseconds timeout = kServerWait) const {
    return events->wait_for("status-event", status, timeout);
  }
  // Waits for the stop's last line, which comes after "stopped" and the line that says how the
  // server ended.
  bool wait_stop_reported() const {
    return wait_status("stopped") && wait_log_containing("[停止] llama-server 已停止");
  }
  // Waits for the crash report, the last of what an unasked-for end brings ("error", the lines
  // that explain it, then the report).
  bool wait_crash_reported() const {
    return wait_status("error") &&
           events->wait_until(
               [](const std::vector<RecordedEvent>& all) {
                 return std::any_of(all.begin(), all.end(), [](const RecordedEvent& event) {
                   return event.name == "crash-event";
                 });
               },
               kServerWait);
  }
  // Waits for a log line that contains `part`.
  bool wait_log_containing(const std::string& part,
                           std::chrono::milliseconds timeout = kServerWait) const {
    return events->wait_until(
        [&](const std::vector<RecordedEvent>& all) {
          return std::any_of(all.begin(), all.end(), [&](const RecordedEvent& event) {
            return event.name == "log-event" &&
                   event.payload.get<std::string>().find(part) != std::string::npos;
          });
        },
        timeout);
  }
  // Where in the record the first event with that name and payload is; nothing if absent.
  std::optional<std::size_t> position_of(const std::string& name,
                                         const nlohmann::json& payload) const {
    auto all = events->events();
    for (std::size_t at = 0; at < all.size(); ++at) {
      if (all[at].name == name && all[at].payload == payload) return at;
    }
    return std::nullopt;
  }
  // The first log line that contains `part`, with its place in the record.
  std::optional<std::pair<std::size_t, std::string>> log_containing(const std::string& part) const {
    auto all = events->events();
    for (std::size_t at = 0; at < all.size(); ++at) {
      if (all[at].name != "log-event") continue;
      auto line = all[at].payload.get<std::string>();
      if (line.find(part) != std::string::npos) return std::pair{at, line};
    }
    return std::nullopt;
  }

  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
  AppContext app;
  ServerProcess server;
  ServerConfig config;

 private:
  static inline ScratchFolder* suite_folder_ = nullptr;
  static inline std::filesystem::path server_program_;
  ScratchFolder folder_;
};

}  // namespace zelvoro::testing
