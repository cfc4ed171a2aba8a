#include "core/server/start_task.h"

#include "core/api_key/api_key.h"
#include "core/config/app_config.h"
#include "core/events/event_names.h"
#include "core/paths/app_paths.h"
#include "core/server/background_thread.h"
#include "core/server/launch.h"
#include "core/server/locate.h"
#include "core/server/port_check.h"
#include "core/server/serve_shape.h"
#include "core/server/server_process.h"
#include "core/server/vulkan_attempt.h"

namespace zelvoro {

Status start_in_background(const AppContext& app, const ServerProcess& server) {
  app.log(std::string(kStartAnnouncement));
  auto claimed = server.claim_start([&] { app.emit(events::kStatus, "starting"); });
  if (!claimed) {
    app.log("[启动错误] " + claimed.error());
    return claimed;
  }
  run_detached([app, server] { run_start_task(app, server); });
  return {};
}

void run_start_task(const AppContext& app, const ServerProcess& server) {
  ServerConfig config = load_app_config(app);
  auto started = start_llama_server(server, config, app);
  server.end_start(started, [&] {
    app.log("[启动错误] " + started.error());
    app.emit(events::kStatus, "stopped");
  });
}

Status start_llama_server(const ServerProcess& server, const ServerConfig& config,
                          const AppContext& app) {
  auto program = find_llama_server(config, app);
  if (!program) return fail(program.error());
  auto shape = prepare_serve_shape(config, app, server);
  if (!shape) return fail(shape.error());
  // Refused here, before any launch: a key the server cannot use must not end as a Vulkan
  // failure followed by a CPU start.
  if (auto problem = api_key_problem(config.api_key)) return fail(*problem);
  // A taken port would only end the server at once (and a Vulkan attempt would fall back to
  // the CPU for nothing): said before anything is launched.
  if (Status port = check_api_port(config); !port) return port;

  bool vulkan = config.backend == "vulkan";
  if (vulkan && (*shape)->watches_vulkan_start()) {
    return vulkan_attempt(server, *program, **shape, config, app);
  }
  auto launched =
      launch_server(server, *program, **shape, config, vulkan ? "vulkan" : "cpu", false, app);
  if (!launched) return fail(launched.error());
  return {};
}

}  // namespace zelvoro
