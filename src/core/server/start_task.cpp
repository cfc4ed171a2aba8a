#include "core/server/start_task.h"

#include "core/config/config_file.h"
#include "core/events/event_names.h"
#include "core/paths/app_paths.h"
#include "core/server/background_thread.h"
#include "core/server/launch.h"
#include "core/server/locate.h"
#include "core/server/server_process.h"
#include "core/server/vulkan_attempt.h"

namespace zelvoro {
namespace {

// Holds the record's start flag for one start procedure; only one holder at a time.
class StartClaim {
 public:
  explicit StartClaim(const ServerProcess& server)
      : flag_(*server.start_under_way), held_(!flag_.exchange(true)) {}
  StartClaim(const StartClaim&) = delete;
  StartClaim& operator=(const StartClaim&) = delete;
  ~StartClaim() {
    if (held_) flag_.exchange(false);
  }
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

}  // namespace

void start_in_background(const AppContext& app, ServerProcess& server) {
  app.log(kStartAnnouncement);
  app.emit(events::kStatus, "starting");
  run_detached([app, server] { run_start_task(app, server); });
}

void run_start_task(const AppContext& app, const ServerProcess& server) {
  ServerConfig config = load_config(config_file_location(app));
  auto started = start_llama_server(server, config, app);
  if (!started) {
    app.log("[启动错误] " + started.error());
    app.emit(events::kStatus, "stopped");
  }
}

Status start_llama_server(const ServerProcess& server, const ServerConfig& config,
                          const AppContext& app) {
  // Claimed before the running flag is read: a start that finishes in between has already set
  // that flag when it gives the claim back.
  StartClaim claim(server);
  if (!claim.held()) return fail("Server is already starting");
  if (server.is_running->load()) return fail("Server is already running");
  server.stop_requested->exchange(false);

  auto program = find_llama_server(config, app);
  if (!program) return fail(program.error());
  auto model = find_model(config, app);
  if (!model) return fail(model.error());

  if (config.backend == "vulkan") return vulkan_attempt(server, *program, *model, config, app);
  return launch_server(server, *program, *model, config, "cpu", false, app);
}

}  // namespace zelvoro
