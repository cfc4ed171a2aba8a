/*
 * Starts and stops the one thread that runs the serve loop, and opens its address in a browser.
 * Starting binds a loopback port and hands the loop copies of the settings, so a setter called
 * later takes effect at the next start. The server and the loop then share just the control and
 * the running flag. Where both locks are needed, the lifecycle lock is taken before the folder
 * lock.
 */
#include "core/webui/webui_server.h"

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/platform/paths.h"
#include "core/platform/socket.h"
#include "core/webui/serve_loop.h"
#include "core/webui/url_opener.h"

namespace zelvoro {

// Destroying a std::thread that is still joinable ends the program, so the loop is stopped and
// joined first; without a started loop this does nothing.
WebUiServer::~WebUiServer() { stop(); }

void WebUiServer::set_webui_dir(std::filesystem::path dir) {
  std::lock_guard lock(webuiDirLock);
  webuiDir = std::move(dir);
}

void WebUiServer::set_discovery_provider(webui::DiscoveryProvider provider) {
  std::lock_guard lock(lifecycleLock);
  discovery = std::move(provider);
}

void WebUiServer::set_store(webui::StoreAccess new_store) {
  std::lock_guard lock(lifecycleLock);
  store = std::move(new_store);
}

void WebUiServer::set_limits(webui::ServeLimits new_limits, webui::ServeObserver new_observer) {
  std::lock_guard lock(lifecycleLock);
  limits = new_limits;
  observer = std::move(new_observer);
}

void WebUiServer::set_same_user_check(std::function<bool(const platform::Socket&)> check) {
  std::lock_guard lock(lifecycleLock);
  sameUser = std::move(check);
}

Result<std::uint16_t> WebUiServer::start(std::uint16_t port) {
  if (runningFlag->load()) return fail("WebUI server is already running");
  std::lock_guard lifecycle(lifecycleLock);
  // Asked again under the lock, since another start may have finished between the first look and
  // here.
  if (runningFlag->load()) return fail("WebUI server is already running");
  std::lock_guard lock(webuiDirLock);
  std::error_code error;
  if (!std::filesystem::exists(webuiDir, error)) {
    return fail("WebUI directory not found: " + platform::display_path(webuiDir));
  }
  std::string address = "127.0.0.1:" + std::to_string(port);
  auto listener = platform::tcp_listen(address, platform::PortReuse::kAfterClose);
  if (!listener) return fail("Cannot bind WebUI server to " + address + ": " + listener.error());
  auto wake = platform::WakeSignal::create();
  if (!wake) return fail("Cannot start the WebUI server: " + wake.error());
  auto local = platform::local_port(*listener);
  // With port 0 the system picks a free port, so the real number is read back from the listener.
  std::uint16_t bound = local ? *local : port;

  // A loop that ended on its own (its listener failed) has left its thread to be joined.
  if (thread.joinable()) thread.join();
  control = std::make_shared<webui::LoopControl>(std::move(*wake));
  // Set before the thread exists: the loop clears the flag when it ends, and setting it afterwards
  // could mark a loop that has already ended as running.
  runningFlag->store(true);
  webui::ServeLoop loop{{webuiDir, bound, limits, discovery, observer, store, sameUser},
                        std::move(*listener),
                        control,
                        runningFlag};
  try {
    thread = std::thread(webui::run_serve_loop, std::move(loop));
  } catch (const std::system_error& error) {
    // The program cannot go on without the threads it needs.
    std::cerr << "Cannot create the WebUI serving thread: " << error.what() << std::endl;
    std::abort();
  }
  return bound;
}

void WebUiServer::stop() {
  std::lock_guard lifecycle(lifecycleLock);
  if (control) {
    // The request is stored before the signal: the loop clears the signal and then reads the
    // request, so the other order could send it back into a wait without a time limit.
    control->stop_requested.store(true);
    control->wake.signal();
  }
  // The lock is held through the join, so nothing that runs on the serving thread may call stop or
  // a setter that takes this lock.
  if (thread.joinable()) thread.join();
  control.reset();
}

Result<std::string> launch_webui(const AppContext& app, WebUiServer& webui) {
  return launch_webui(app, webui, WebUiServer::kPort);
}

Result<std::string> launch_webui(const AppContext& app, WebUiServer& webui, std::uint16_t port) {
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  if (!webui.running()) {
    auto started = webui.start(port);
    if (!started) return fail(started.error());
    app.log("[WebUI] HTTP 服务已启动 (" + url + ")");
  }
  // A browser failure leaves the server running, so the next launch skips the start and only tries
  // the browser again.
  if (!app.url_opener) return fail("Failed to open browser: no browser service");
  auto opened = app.url_opener->open(url);
  if (!opened) return fail("Failed to open browser: " + opened.error());
  return std::string("opened");
}

}  // namespace zelvoro
