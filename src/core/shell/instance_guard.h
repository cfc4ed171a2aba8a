#pragma once

#include <string_view>

#include "core/platform/socket.h"
#include "core/result.h"

namespace zelvoro {

inline constexpr std::string_view kInstanceGuardAddress = "127.0.0.1:58081";

// What a second copy writes to its error stream before it exits with status 0.
inline constexpr std::string_view kAlreadyRunningMessage = "Zelvoro is already running.\n";

// Claims the single-instance port: a listener that never accepts and only occupies it, held for
// the life of the process. Fails when any program (usually a running copy) holds the port, or
// when the address cannot be resolved. The listener is not inherited by child processes: a
// llama-server started by us must not keep the port after we end, or no copy could start again.
Result<platform::Socket> claim_instance_guard(std::string_view address = kInstanceGuardAddress);

}  // namespace zelvoro
