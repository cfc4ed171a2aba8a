#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "core/platform/socket.h"

namespace zelvoro::webui {

// Everything the accept thread works with, owned by it: its own copy of the folder, the
// listener, and the running flag it shares with the WebUiServer.
struct AcceptLoop {
  std::filesystem::path folder;
  platform::Socket listener;
  std::shared_ptr<std::atomic<bool>> running;
};

// How often an idle loop looks at the running flag.
inline constexpr std::chrono::milliseconds kAcceptPollInterval{100};

// Serves connections one after another while the running flag is on. Ends on a listener error,
// closes the listener and then switches the flag off.
void run_accept_loop(AcceptLoop loop);

}  // namespace zelvoro::webui
