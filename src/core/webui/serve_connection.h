#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "core/platform/socket.h"

namespace zelvoro::webui {

// Only this much of a request is ever read, in one read.
inline constexpr std::size_t kRequestBufferSize = 4096;

// How long a connection may take to send its request before it is given up without an answer.
inline constexpr std::chrono::milliseconds kRequestWait{2000};

// Reads one request from the connection and answers it from `folder`: the file, or 404. A
// connection that sends nothing, or fails, gets no answer. Write errors are ignored.
void serve_connection(const platform::Socket& connection, const std::filesystem::path& folder);

}  // namespace zelvoro::webui
