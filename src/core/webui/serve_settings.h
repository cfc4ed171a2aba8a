#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/platform/connection_owner.h"
#include "core/platform/socket.h"
#include "core/webui/discovery.h"
#include "core/webui/store_requests.h"

namespace zelvoro::webui {

// How much one client may hold of the server. Connections are served side by side; these
// bounds keep a slow, silent or endless client from holding anything for long.
struct ServeLimits {
  // Connections open at once. A new one beyond this takes the place of the one that has gone
  // longest without a byte moving, so a crowd of silent clients cannot lock a good one out.
  std::size_t max_connections = 128;
  // A request head longer than this is answered from its first `max_head_bytes` bytes.
  std::size_t max_head_bytes = 64 * 1024;
  // From the connection to the head's blank line; a client still sending then is dropped
  // without an answer.
  std::chrono::milliseconds head_deadline{30'000};
  // How long the answer may wait for the client to take more of it.
  std::chrono::milliseconds send_stall{30'000};
  // File bytes per piece: one client gets at most 16 pieces before the others get their turn.
  // Where a file is read into memory to be sent (not on Linux), at most one piece at a time.
  std::size_t piece_bytes = 64 * 1024;
};

// Why a connection was closed.
enum class ConnectionEnd {
  kAnswered,      // the whole answer went out
  kAbandoned,     // the client left, or a read or write failed, before that
  kHeadTimedOut,  // the head's blank line did not come within the head deadline
  kSendStalled,   // the client took nothing of the answer for the send stall
  kEvicted,       // a new connection took its place
  kStopped,       // the server stopped
};

// Lets tests see what the serving thread does. Every member may be empty; each is called on
// the serving thread.
struct ServeObserver {
  std::function<void()> accepted;
  std::function<void(ConnectionEnd)> ended;
  // Each time the serving thread wakes from its wait.
  std::function<void()> woke;
};

// Everything the serving thread answers with; its own copy.
struct ServeSettings {
  std::filesystem::path folder;
  std::uint16_t port = 0;
  ServeLimits limits;
  DiscoveryProvider discovery;
  ServeObserver observer;
  // Without a store the store's paths are not found and the discovery answer says "store": false.
  std::optional<StoreAccess> store;
  // Whether a connection comes from a program of the user who runs Zelvoro; asked only for
  // private paths.
  std::function<bool(const platform::Socket&)> same_user = platform::connection_from_same_user;
};

}  // namespace zelvoro::webui
