#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/app_context.h"
#include "core/result.h"

namespace zelvoro {

// The static file server for the `webui` folder on 127.0.0.1: started on demand, then serving
// on a detached thread until the process ends (or its listener fails).
class WebUiServer {
 public:
  static constexpr std::uint16_t kPort = 58080;

  void set_webui_dir(std::filesystem::path dir);

  // Binds 127.0.0.1:`port` and starts serving the folder. Gives the bound port (port 0 picks a
  // free one) or "WebUI server is already running", "WebUI directory not found: <folder>" or
  // "Cannot bind WebUI server to 127.0.0.1:<port>: <system text>".
  Result<std::uint16_t> start(std::uint16_t port);

  bool running() const { return runningFlag->load(); }

 private:
  // Shared with the accept thread, which outlives any caller and clears it when it ends.
  std::shared_ptr<std::atomic<bool>> runningFlag = std::make_shared<std::atomic<bool>>(false);
  std::mutex webuiDirLock;
  std::filesystem::path webuiDir;
};

// The body of `launch_webui` and of the tray's "启动 WebUI": starts the server on 58080 unless
// it runs, then opens it in the browser. "opened" or an error text.
Result<std::string> launch_webui(const AppContext& app, WebUiServer& webui);

// The same on another port (tests use a free one).
Result<std::string> launch_webui(const AppContext& app, WebUiServer& webui, std::uint16_t port);

}  // namespace zelvoro
