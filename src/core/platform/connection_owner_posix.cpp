#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/platform/connection_owner.h"

namespace zelvoro::platform {
namespace {

std::optional<TcpEndpoint> endpoint_of(const sockaddr_storage& address) {
  TcpEndpoint endpoint;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    endpoint.address[10] = 0xFF;
    endpoint.address[11] = 0xFF;
    std::memcpy(endpoint.address.data() + 12, &v4.sin_addr, 4);
    endpoint.port = ntohs(v4.sin_port);
    return endpoint;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(endpoint.address.data(), &v6.sin6_addr, 16);
    endpoint.port = ntohs(v6.sin6_port);
    return endpoint;
  }
  return std::nullopt;
}

std::string read_table(const char* file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool connection_from_same_user(const Socket& connection) {
  sockaddr_storage ours{};
  sockaddr_storage theirs{};
  socklen_t ours_size = sizeof ours;
  socklen_t theirs_size = sizeof theirs;
  if (::getsockname(connection.native(), reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0 ||
      ::getpeername(connection.native(), reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0) {
    return false;
  }
  auto server_end = endpoint_of(ours);
  auto client_end = endpoint_of(theirs);
  if (!server_end || !client_end) return false;
  // The client's socket is the row that has the client's end as its local end. An IPv4 client
  // is in tcp, or in tcp6 when its socket was made for IPv6 and reached us through a mapped
  // address; both tables are in this form.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto owner = tcp_socket_owner(read_table(table), *client_end, *server_end)) {
      return *owner == ::geteuid();
    }
  }
  return false;
}

}  // namespace zelvoro::platform
