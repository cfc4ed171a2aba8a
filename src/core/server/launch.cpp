#include "core/server/launch.h"

#include <chrono>
#include <memory>

#include "core/api_key/key_file.h"
#include "core/events/event_names.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/server/command_line.h"
#include "core/server/exit_monitor.h"
#include "core/server/output_pump.h"
#include "core/server/readiness.h"
#include "core/server/startup_check.h"

namespace zelvoro {

std::string model_display_name(const std::filesystem::path& model) {
  std::filesystem::path name = model.filename();
  if (name.empty()) return "unknown";
  std::string text = platform::display_path(name);
  // Display text replaces what it cannot show; such a name does not survive the round trip.
  if (platform::path_from_utf8(text) != name) return "unknown";
  return text;
}

namespace {

std::string backend_line(const std::string& backend, const ServerConfig& config) {
  if (backend == "vulkan") {
    return "[启动] 使用 Vulkan 后端 (GPU Layers: " + std::to_string(config.gpu_layers) + ")";
  }
  return "[启动] 使用 CPU 后端";
}

// Hands the process to the record and takes it back for the exit monitor, in the order the
// record's readers rely on: the id first, then the running flag.
platform::ChildProcess register_server(const ServerProcess& server, platform::ChildProcess child) {
  server.pid->set(child.ref());
  server.child->store(std::move(child));
  server.is_running->exchange(true);
  return std::move(*server.child->take());
}

}  // namespace

Status launch_server(const ServerProcess& server, const std::filesystem::path& program,
                     const std::filesystem::path& model, const ServerConfig& config,
                     const std::string& backend, bool check, const AppContext& app) {
  auto arguments = build_arguments(model, config, backend);
  if (!config.api_key.empty()) {
    auto key_file = write_api_key_file(config.api_key);
    if (!key_file) return fail(key_file.error());
    arguments.push_back({"--api-key-file", platform::display_path(*key_file)});
  }
  app.log(backend_line(backend, config));
  app.log("[启动] llama-server " + format_arguments_for_log(arguments));

  auto spawned = platform::spawn_process(program, flatten_arguments(arguments));
  if (!spawned) return fail("Failed to start llama-server: " + spawned.error());
  platform::ChildProcess child = std::move(*spawned);
  app.log("[进程] PID: " + std::to_string(child.id()));
  auto started = std::chrono::steady_clock::now();

  auto readiness = std::make_shared<ReadinessFlags>(0);
  auto stderr_pipe = child.take_stderr();
  auto stdout_pipe = child.take_stdout();

  if (check) {
    auto checked = startup_check(child, std::move(stderr_pipe), readiness, backend, app, started);
    if (!checked) {
      (void)child.terminate();
      (void)child.wait();
      server.is_running->exchange(false);
      return checked;
    }
  } else if (stderr_pipe) {
    start_reader(std::move(*stderr_pipe),
                 {OutputStream::kStandardError, backend, readiness, app, nullptr});
  }
  if (stdout_pipe) {
    start_reader(std::move(*stdout_pipe),
                 {OutputStream::kStandardOutput, backend, readiness, app, nullptr});
  }

  child = register_server(server, std::move(child));
  start_exit_monitor(std::move(child), {server.is_running, server.pid, server.stop_requested}, app);

  app.emit(events::kHost, config.host);
  app.emit(events::kPort, config.api_port);
  app.emit(events::kModelName, model_display_name(model));
  return {};
}

}  // namespace zelvoro
