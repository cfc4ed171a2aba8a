#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/app_context.h"
#include "core/result.h"
#include "core/webui/discovery.h"
#include "core/webui/serve_settings.h"

namespace zelvoro {

namespace webui {
struct LoopControl;
}

// The static file server for the `webui` folder on 127.0.0.1: started on demand, then serving
// on a thread of its own until it is stopped, destroyed or its listener fails. Besides the
// folder's files it answers the discovery path (see request_route.h) from a provider.
class WebUiServer {
 public:
  static constexpr std::uint16_t kPort = 58080;

  WebUiServer() = default;
  WebUiServer(const WebUiServer&) = delete;
  WebUiServer& operator=(const WebUiServer&) = delete;
  ~WebUiServer();

  void set_webui_dir(std::filesystem::path dir);
  // These take effect at the next start.
  void set_discovery_provider(webui::DiscoveryProvider provider);
  // Keeps the chat page's conversations behind this run's token (store_requests.h).
  void set_store(webui::StoreAccess store);
  void set_limits(webui::ServeLimits limits, webui::ServeObserver observer = {});
  // Who counts as the user running Zelvoro for the private paths; the platform's answer
  // (platform::connection_from_same_user) unless set.
  void set_same_user_check(std::function<bool(const platform::Socket&)> check);

  // Binds 127.0.0.1:`port` and starts serving the folder. Gives the bound port (port 0 picks a
  // free one) or "WebUI server is already running", "WebUI directory not found: <folder>" or
  // "Cannot bind WebUI server to 127.0.0.1:<port>: <system text>".
  Result<std::uint16_t> start(std::uint16_t port);

  // Closes the listener and every connection and waits for the serving thread to end. Does
  // nothing when the server is not running.
  void stop();

  bool running() const { return runningFlag->load(); }

 private:
  // Shared with the serving thread, which clears it when it ends.
  std::shared_ptr<std::atomic<bool>> runningFlag = std::make_shared<std::atomic<bool>>(false);
  // Held by start and stop for their whole run, so that they never overlap.
  std::mutex lifecycleLock;
  std::shared_ptr<webui::LoopControl> control;
  std::thread thread;
  std::mutex webuiDirLock;
  std::filesystem::path webuiDir;
  webui::DiscoveryProvider discovery;
  std::optional<webui::StoreAccess> store;
  webui::ServeLimits limits;
  webui::ServeObserver observer;
  std::function<bool(const platform::Socket&)> sameUser = platform::connection_from_same_user;
};

// The body of `launch_webui` and of the tray's "启动 WebUI": starts the server on 58080 unless
// it runs, then opens it in the browser. "opened" or an error text.
Result<std::string> launch_webui(const AppContext& app, WebUiServer& webui);

// The same on another port (tests use a free one).
Result<std::string> launch_webui(const AppContext& app, WebUiServer& webui, std::uint16_t port);

}  // namespace zelvoro
