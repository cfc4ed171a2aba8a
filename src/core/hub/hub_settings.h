#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/server_config.h"
#include "core/hub/hub_fetch.h"
#include "core/platform/user_folders.h"

namespace zelvoro {

inline constexpr std::string_view kDefaultHubEndpoint = "https://huggingface.co";

// The hub and the token a download uses: HF_ENDPOINT (the variable mirror users set) before the
// configured address, the configured token before HF_TOKEN. An address that cannot be used
// falls back to the next one and then to the default.
HubAccess hub_access(const ServerConfig& config, const platform::EnvironmentLookup& environment);

// Why an address cannot be the hub's, or nothing: an http or https address of a server,
// optionally with a path (a mirror below a folder), without query, fragment or credentials.
std::optional<std::string> hub_endpoint_problem(std::string_view endpoint);

// Why a token cannot be sent, or nothing (the empty token included): visible ASCII only, no
// blanks, at most 512 characters (it goes into an HTTP header).
std::optional<std::string> hub_token_problem(std::string_view token);

}  // namespace zelvoro
