#pragma once

#include "core/config/server_config.h"
#include "core/result.h"

namespace zelvoro {

// Whether the server will be able to listen on the configured host and API port: binds it for
// a moment the way the server does (address reuse after close on POSIX, so that connections of
// an earlier server lingering in TIME_WAIT do not count). Fails with the explanation for the
// user, the port named, and the system's reason.
Status check_api_port(const ServerConfig& config);

}  // namespace zelvoro
