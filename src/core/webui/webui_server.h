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

// The static file server for the `webui` folder. (Sketch: the WebUI work completes it.)
class WebUiServer {
 public:
  static constexpr std::uint16_t kPort = 58080;

  void set_webui_dir(std::filesystem::path dir);
  Status start(std::uint16_t port);
  bool running() const { return runningFlag->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> runningFlag = std::make_shared<std::atomic<bool>>(false);
  std::mutex webuiDirLock;
  std::filesystem::path webuiDir;
};

// The body of `launch_webui` and of the tray's "启动 WebUI": "opened" or an error text.
Result<std::string> launch_webui(const AppContext& app, WebUiServer& webui);

}  // namespace zelvoro
