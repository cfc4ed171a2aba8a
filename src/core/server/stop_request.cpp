#include "core/server/stop_request.h"

#include <chrono>
#include <thread>

#include "core/server/background_thread.h"
#include "core/server/server_process.h"

namespace zelvoro {

void request_stop(const AppContext& app, ServerProcess& server) {
  server.stop_requested->exchange(true);
  // Logged before the routine starts: a server that ends at once on the request must not have
  // its exit reported ahead of the request itself.
  app.log("[停止] 停止信号已发送 (后台处理中...)");
  run_detached([app, server] { (void)server.stop(app); });
}

void stop_in_background(const AppContext& app, ServerProcess& server) {
  app.log("[停止] 正在停止 llama-server (后台处理)...");
  server.stop_requested->exchange(true);
  run_detached([app, server] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)server.stop(app);
  });
}

}  // namespace zelvoro
