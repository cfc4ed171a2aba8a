#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"

namespace zelvoro::platform {

// `count` bytes from the system's cryptographic random source (getrandom on Linux,
// BCryptGenRandom on Windows), for secrets such as a per-run token; the system's error text when
// the source fails. Never falls back to a weaker source.
Result<std::string> secure_random_bytes(std::size_t count);

}  // namespace zelvoro::platform
