#include "core/webui/webui_server.h"

#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "core/platform/paths.h"
#include "core/platform/socket.h"
#include "core/webui/accept_loop.h"
#include "core/webui/url_opener.h"

namespace zelvoro {
namespace {

void start_accept_thread(webui::AcceptLoop loop) {
  try {
    std::thread(webui::run_accept_loop, std::move(loop)).detach();
  } catch (const std::system_error& error) {
    // The program cannot go on without the threads it needs.
    std::cerr << "Cannot create the WebUI accept thread: " << error.what() << std::endl;
    std::abort();
  }
}

}  // namespace

void WebUiServer::set_webui_dir(std::filesystem::path dir) {
  std::lock_guard lock(webuiDirLock);
  webuiDir = std::move(dir);
}

Result<std::uint16_t> WebUiServer::start(std::uint16_t port) {
  if (runningFlag->load()) return fail("WebUI server is already running");
  std::lock_guard lock(webuiDirLock);
  std::error_code error;
  if (!std::filesystem::exists(webuiDir, error)) {
    return fail("WebUI directory not found: " + platform::display_path(webuiDir));
  }
  std::string address = "127.0.0.1:" + std::to_string(port);
  auto listener = platform::tcp_listen(address, platform::PortReuse::kAfterClose);
  if (!listener) return fail("Cannot bind WebUI server to " + address + ": " + listener.error());
  auto bound = platform::local_port(*listener);
  runningFlag->store(true);
  start_accept_thread({webuiDir, std::move(*listener), runningFlag});
  return bound ? *bound : port;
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
  if (!app.url_opener) return fail("Failed to open browser: no browser service");
  auto opened = app.url_opener->open(url);
  if (!opened) return fail("Failed to open browser: " + opened.error());
  return std::string("opened");
}

}  // namespace zelvoro
