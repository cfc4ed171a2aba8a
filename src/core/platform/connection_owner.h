#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/platform/socket.h"

namespace zelvoro::platform {

// Whether the program at the other end of an accepted loopback connection runs as the same
// user as this process. Loopback is no boundary between the users of one machine, so what is
// private to the user (the API key, kept conversations) goes only to connections that pass.
// Linux: the owner of the client's socket in the kernel's table of TCP sockets; Windows: the
// user of the process that owns the client's end. False whenever the owner cannot be made out
// (the client has already closed its end, the table cannot be read): a private answer is then
// refused rather than given to someone unknown.
bool connection_from_same_user(const Socket& connection);

// One end of a TCP connection: the address in IPv6 form (an IPv4 address as ::ffff:a.b.c.d)
// and the port.
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const TcpEndpoint&) const = default;
};

// The user id owning the socket with these two ends in a table in the text form of Linux's
// /proc/net/tcp or /proc/net/tcp6 (the addresses as the kernel prints them: 32-bit words in
// this machine's byte order). Nothing when no row matches, or when the matching socket is no
// longer held by any process (inode 0): the kernel then keeps it on its own and shows user 0,
// whoever made it.
std::optional<std::uint32_t> tcp_socket_owner(std::string_view table, const TcpEndpoint& local,
                                              const TcpEndpoint& remote);

}  // namespace zelvoro::platform
