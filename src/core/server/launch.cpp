#include "core/server/launch.h"

#include <chrono>
#include <memory>

#include "core/api_key/key_file.h"
#include "core/events/event_names.h"
#include "core/platform/paths.h"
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

// Where the record of the launched server goes; nothing when the folder is not known.
std::optional<std::filesystem::path> record_file(const AppContext& app) {
  auto folder = executable_folder(app);
  if (!folder) return std::nullopt;
  return server_record_path(*folder);
}

}  // namespace

Result<LaunchedServer> launch_server(const ServerProcess& server,
                                     const std::filesystem::path& program, const ServeShape& shape,
                                     const ServerConfig& config, const std::string& backend,
                                     bool watched, const AppContext& app) {
  auto arguments = shape.arguments(config, backend);
  if (!config.api_key.empty()) {
    auto key_file = write_api_key_file(config.api_key);
    if (!key_file) return fail(key_file.error());
    arguments.push_back({"--api-key-file", platform::display_path(*key_file)});
  } else if (Status removed = remove_api_key_file(); !removed) {
    // The server starts without a key either way; an old key left behind is worth a line.
    app.log("[启动] " + removed.error());
  }
  bool going_on = server.tell_unless_stopping([&] {
    app.log(shape.backend_line(config, backend));
    app.log("[启动] llama-server " + format_arguments_for_log(arguments));
  });
  if (!going_on) return fail(std::string(kStartCancelled));

  // A server answering uses every core; the window that shows its answers must still come
  // first when it needs the processor, or it stutters exactly while the user watches.
  platform::SpawnOptions options = shape.spawn_options();
  options.below_this_program = true;
  auto spawned = platform::spawn_process(program, flatten_arguments(arguments), options);
  if (!spawned) return fail("Failed to start llama-server: " + spawned.error());
  platform::ChildProcess child = std::move(*spawned);
  auto started = std::chrono::steady_clock::now();

  // Recorded before it is registered, so that its exit monitor, which removes the record, can
  // never come first.
  auto record = record_file(app);
  if (record) {
    if (auto marker = platform::process_start_marker(child.ref())) {
      (void)write_server_record(*record, {child.id(), *marker, config.api_port,
                                          platform::display_path(program.filename())});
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

  auto facts = std::make_shared<LaunchFacts>([server, app](StartStage stage) {
    // Only while starting: a stop under way or a server already running has nothing to show.
    if (server.status() != ServerStatus::kStarting) return;
    (void)server.tell_unless_stopping(
        [&] { app.emit(events::kStartStage, std::string(stage_name(stage))); });
  });
  (void)server.tell_unless_stopping(
      [&] { app.emit(events::kStartStage, std::string(stage_name(StartStage::kLaunching))); });

  auto readiness = std::make_shared<ReadinessFlags>(shape.readiness_given());
  readiness->announce = [server, launch, app, facts](const std::string& launched_backend) {
    // A Vulkan launch of a server that found no usable GPU serves on the CPU: it is said so,
    // and the server is kept, since it works.
    GpuReport gpu = facts->gpu();
    std::string backend_used =
        launched_backend == "vulkan" && gpu.no_usable_gpu ? "cpu" : launched_backend;
    server.announce_running(launch, [&] {
      if (backend_used != launched_backend) {
        app.log(
            "[Vulkan] llama-server 未找到可用的 GPU (no usable GPU found)，模型在 CPU "
            "上运行。请检查显卡驱动是否支持 Vulkan。");
      } else if (gpu.device) {
        std::string line = "[Vulkan] GPU: " + *gpu.device;
        if (gpu.offloaded_layers && gpu.total_layers) {
          line += " · " + std::to_string(*gpu.offloaded_layers) + "/" +
                  std::to_string(*gpu.total_layers) + " 层";
        }
        app.log(line);
      }
      app.emit(events::kBackendDetail, backend_detail(backend_used, gpu, facts->choices()));
      app.emit(events::kBackend, backend_used);
      app.emit(events::kStatus, "running");
    });
  };
  // The address and the model are told before the first line is read, so that whoever hears
  // "running" knows already where and what is served.
  app.emit(events::kHost, config.host);
  app.emit(events::kPort, config.api_port);
  app.emit(events::kModelName, shape.served_label());
  auto projector = shape.projector();
  app.emit(events::kProjector,
           projector ? nlohmann::json(model_display_name(*projector)) : nlohmann::json(nullptr));
  LaunchedServer launched{launch, child.ref(), nullptr, started, facts};
  // Before its first line is read: a router's lines tell the board about its models.
  auto after_end = shape.launched(config, backend, app);
  auto reading = shape.line_reading();
  if (auto stderr_pipe = child.take_stderr()) {
    if (watched) launched.startup_lines = std::make_shared<StartupLines>();
    start_reader(std::move(*stderr_pipe), {OutputStream::kStandardError, backend, readiness, app,
                                           launched.startup_lines, facts, reading});
  }
  if (auto stdout_pipe = child.take_stdout()) {
    start_reader(std::move(*stdout_pipe),
                 {OutputStream::kStandardOutput, backend, readiness, app, nullptr, facts, reading});
  }
  ExitMonitorSetup monitor{server, launch, record, facts};
  monitor.after_end = std::move(after_end);
  start_exit_monitor(std::move(child), std::move(monitor), app);

  return launched;
}

}  // namespace zelvoro
