#include "core/server/launch.h"

#include <chrono>
#include <memory>

#include "core/api_key/key_file.h"
#include "core/events/event_names.h"
#include "core/platform/paths.h"
#include "core/server/command_line.h"
#include "core/server/exit_monitor.h"
#include "core/server/locate.h"
#include "core/server/readiness.h"
#include "core/server/server_record.h"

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

// Where the record of the launched server goes; nothing when the folder is not known.
std::optional<std::filesystem::path> record_file(const AppContext& app) {
  auto folder = executable_folder(app);
  if (!folder) return std::nullopt;
  return server_record_path(*folder);
}

}  // namespace

Result<LaunchedServer> launch_server(const ServerProcess& server,
                                     const std::filesystem::path& program,
                                     const std::filesystem::path& model, const ServerConfig& config,
                                     const std::string& backend, bool watched,
                                     const AppContext& app) {
  auto arguments = build_arguments(model, config, backend);
  if (!config.api_key.empty()) {
    auto key_file = write_api_key_file(config.api_key);
    if (!key_file) return fail(key_file.error());
    arguments.push_back({"--api-key-file", platform::display_path(*key_file)});
  }
  bool going_on = server.tell_unless_stopping([&] {
    app.log(backend_line(backend, config));
    app.log("[启动] llama-server " + format_arguments_for_log(arguments));
  });
  if (!going_on) return fail(std::string(kStartCancelled));

  auto spawned = platform::spawn_process(program, flatten_arguments(arguments));
  if (!spawned) return fail("Failed to start llama-server: " + spawned.error());
  platform::ChildProcess child = std::move(*spawned);
  auto started = std::chrono::steady_clock::now();

  // Recorded before it is registered, so that its exit monitor, which removes the record, can
  // never come first.
  auto record = record_file(app);
  if (record) {
    if (auto marker = platform::process_start_marker(child.ref())) {
      (void)write_server_record(*record, {child.id(), *marker, config.api_port});
    }
  }

  auto registered = server.register_launch(
      child.ref(), backend, watched, [&] { app.log("[进程] PID: " + std::to_string(child.id())); });
  if (!registered) {
    (void)child.terminate();
    (void)child.wait();
    if (record) remove_server_record(*record, child.id());
    return fail(registered.error());
  }
  LaunchId launch = *registered;

  auto readiness = std::make_shared<ReadinessFlags>();
  readiness->announce = [server, launch, app](const std::string& ready_backend) {
    server.announce_running(launch, [&] {
      app.emit(events::kBackend, ready_backend);
      app.emit(events::kStatus, "running");
    });
  };
  LaunchedServer launched{launch, child.ref(), nullptr, started};
  if (auto stderr_pipe = child.take_stderr()) {
    if (watched) launched.startup_lines = std::make_shared<StartupLines>();
    start_reader(std::move(*stderr_pipe),
                 {OutputStream::kStandardError, backend, readiness, app, launched.startup_lines});
  }
  if (auto stdout_pipe = child.take_stdout()) {
    start_reader(std::move(*stdout_pipe),
                 {OutputStream::kStandardOutput, backend, readiness, app, nullptr});
  }
  start_exit_monitor(std::move(child), {server, launch, record}, app);

  app.emit(events::kHost, config.host);
  app.emit(events::kPort, config.api_port);
  app.emit(events::kModelName, model_display_name(model));
  return launched;
}

}  // namespace zelvoro
