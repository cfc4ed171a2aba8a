#include "core/server/stop_request.h"

#include <string_view>

#include "core/events/event_names.h"
#include "core/server/background_thread.h"
#include "core/server/server_process.h"
#include "core/server/stop_routine.h"

namespace zelvoro {
namespace {

void stop_with_line(const AppContext& app, const ServerProcess& server, std::string_view line) {
  // Logged before anything else: a server that ends at once on the request must not have its
  // end reported ahead of the request itself.
  app.log(line);
  auto job = server.begin_stop([&] { app.emit(events::kStatus, "stopping"); });
  if (!job) return;
  run_detached([app, server, job = std::move(*job)] { run_stop_routine(app, server, job); });
}

}  // namespace

void request_stop(const AppContext& app, const ServerProcess& server) {
  stop_with_line(app, server, "[停止] 停止信号已发送 (后台处理中...)");
}

void stop_in_background(const AppContext& app, const ServerProcess& server) {
  stop_with_line(app, server, "[停止] 正在停止 llama-server (后台处理)...");
}

}  // namespace zelvoro
