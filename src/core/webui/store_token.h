#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro::webui {

// The header that carries the store's token. A custom header: a page of another origin cannot
// send it without a preflight, and the server never grants one.
inline constexpr std::string_view kStoreTokenHeader = "X-Zelvoro-Token";

// A new secret for one run of the program: 256 random bits as 64 lower-case hex digits. Only a
// page that can read the discovery answer learns it.
Result<std::string> make_store_token();

// Whether a token a request sent is the store's, in time that does not depend on where the two
// first differ.
bool store_token_matches(std::string_view sent, std::string_view token);

}  // namespace zelvoro::webui
