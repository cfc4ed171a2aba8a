#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvoro {

inline constexpr std::size_t kLongestApiKey = 256;

// Why `key` cannot lock the server's API, or nothing when it can (the empty key, which leaves
// the API open, included). The server reads its key file line by line and skips lines that
// start with '#', and callers send the key in an HTTP header: so visible ASCII characters
// only, no blanks, no '#' first, and at most kLongestApiKey of them.
std::optional<std::string> api_key_problem(std::string_view key);

}  // namespace zelvoro
