#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/app_context.h"
#include "core/result.h"
#include "core/server/server_process.h"
#include "core/server/server_record.h"

namespace zelvoro {

// A server that an earlier Zelvoro launched from this folder and left running (it died
// without ending it): its process still has the recorded id and the recorded start time.
struct LeftoverServer {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
};

// The leftover server named by the record in `exe_folder`, if it still runs. A record of a
// process that has ended (or whose id now names another process) is removed; the record of
// this Zelvoro's own server (`own`) names no leftover.
std::optional<LeftoverServer> find_leftover_server(const std::filesystem::path& exe_folder,
                                                   const ServerProcess& own);

// Ends the leftover server `pid` on a detached thread: checks the record again right before
// (so that a reused id is never touched), then the polite request, up to ten seconds, and the
// forced end. Logs the outcome and emits "leftover-server-event" with null once it is gone.
// Fails at once when the record names no such running server.
Status stop_leftover_server(const std::filesystem::path& exe_folder, std::uint32_t pid,
                            const ServerProcess& own, const AppContext& app);

}  // namespace zelvoro
