#pragma once

#include <atomic>
#include <memory>

#include "core/platform/socket.h"
#include "core/webui/serve_settings.h"

namespace zelvoro::webui {

// How the server reaches its serving thread: a stop request and the signal that wakes the
// thread to read it.
struct LoopControl {
  explicit LoopControl(platform::WakeSignal signal) : wake(std::move(signal)) {}
  platform::WakeSignal wake;
  std::atomic<bool> stop_requested{false};
};

// Everything the serving thread works with, owned by it: its settings, the listener, the
// control it shares with the server, and the running flag it clears when it ends.
struct ServeLoop {
  ServeSettings settings;
  platform::Socket listener;
  std::shared_ptr<LoopControl> control;
  std::shared_ptr<std::atomic<bool>> running;
};

// Serves every connection side by side on this one thread until a stop is requested or the
// listener fails. While no client is connected it waits without a time limit, so an idle
// server never wakes. On the way out it closes every connection and the listener, then clears
// the running flag.
void run_serve_loop(ServeLoop loop);

}  // namespace zelvoro::webui
