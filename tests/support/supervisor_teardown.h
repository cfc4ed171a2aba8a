#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "core/app_context.h"
#include "core/platform/process.h"
#include "core/server/server_process.h"
#include "core/server/stop_request.h"
#include "support/recording_emitter.h"

namespace zelvoro::testing {

// The end of a supervisor test: whatever is still there is stopped as the program stops it,
// without the polite wait (the stop refuses any further launch, the server is ended by force,
// and the stop's "stopped" ends the record's story), and must be gone within `limit`. A failed
// test prints every event it recorded.
inline void end_supervisor_test(const AppContext& app, const ServerProcess& server,
                                const RecordingEmitter& events, bool failed,
                                std::chrono::seconds limit) {
  if (server.status() != ServerStatus::kStopped) {
    request_stop(app, server);
    if (auto registered = server.registered()) platform::force_process_end(*registered);
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (server.status() != ServerStatus::kStopped && std::chrono::steady_clock::now() < deadline) {
    if (auto registered = server.registered()) platform::force_process_end(*registered);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.status(), ServerStatus::kStopped) << "a server outlived its test";
  if (failed || server.status() != ServerStatus::kStopped) {
    std::cerr << "Events of the failed test:\n";
    for (const auto& event : events.events()) {
      std::cerr << "  " << event.name << " " << event.payload.dump() << "\n";
    }
  }
}

}  // namespace zelvoro::testing
