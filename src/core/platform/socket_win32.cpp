#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/platform/socket.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {
namespace {

// Winsock is started once for the whole process and never cleaned up: sockets are used from
// detached threads until the process ends.
Status winsock_ready() {
  static const int startup_error = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (startup_error != 0) return fail(os_error_text(startup_error));
  return {};
}

// A child process (the inference server, the task tools) must never inherit one of our sockets:
// it would keep the port bound after Zelvoro ends.
bool make_not_inheritable(SOCKET socket) {
  return SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0) != 0;
}

Socket new_socket(int family, int type, int protocol) {
  SOCKET created = WSASocketW(family, type, protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // Windows 7 before SP1 does not know the flag; there the handle flag is cleared afterwards.
  if (created == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    created = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (created != INVALID_SOCKET && !make_not_inheritable(created)) {
      int error = static_cast<int>(GetLastError());
      closesocket(created);
      WSASetLastError(error);
      return Socket();
    }
  }
  return Socket(created);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.release();
  }
  return *this;
}

Socket::Native Socket::release() {
  Native native = native_;
  native_ = kInvalid;
  return native;
}

void Socket::close() {
  if (valid()) closesocket(static_cast<SOCKET>(release()));
}

namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

Result<AddressList> resolve(std::string_view host_and_port) {
  if (auto ready = winsock_ready(); !ready) return fail(ready.error());
  auto colon = host_and_port.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string host(host_and_port.substr(0, colon));
  std::string port(host_and_port.substr(colon + 1));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); code != 0) {
    return fail(os_error_text(code));
  }
  return AddressList(found, freeaddrinfo);
}

// Tries each resolved address in turn; the first socket that `use` accepts is the result, and
// the error is the system's text of the last failure.
template <class Use>
Result<Socket> first_working_address(std::string_view host_and_port, Use use) {
  auto addresses = resolve(host_and_port);
  if (!addresses) return fail(addresses.error());
  std::string last_error = "could not resolve to any addresses";
  for (addrinfo* address = addresses->get(); address != nullptr; address = address->ai_next) {
    Socket socket = new_socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (socket.valid() && use(socket, *address)) return socket;
    last_error = last_socket_error_text();
  }
  return fail(last_error);
}

SOCKET native(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

}  // namespace

Result<Socket> tcp_listen(std::string_view host_and_port, PortReuse) {
  return first_working_address(host_and_port, [](const Socket& socket, const addrinfo& address) {
    // Without exclusive use, another program could bind the same port with SO_REUSEADDR and
    // take over connections meant for us (and a second copy could start beside the first).
    BOOL exclusive = TRUE;
    return setsockopt(native(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&exclusive), sizeof exclusive) == 0 &&
           bind(native(socket), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0 &&
           listen(native(socket), 128) == 0;
  });
}

Result<Socket> tcp_connect(std::string_view host_and_port) {
  return first_working_address(host_and_port, [](const Socket& socket, const addrinfo& address) {
    return connect(native(socket), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0;
  });
}

Result<bool> wait_readable(const Socket& socket, std::chrono::milliseconds timeout) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(native(socket), &readable);
  timeval limit{};
  limit.tv_sec = static_cast<long>(timeout.count() / 1000);
  limit.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
  int ready = select(0, &readable, nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEINTR) return false;
    return fail(last_socket_error_text());
  }
  return ready > 0;
}

namespace {

// An accepted socket takes over the listener's non-blocking mode on Windows (not on POSIX), and
// its inheritance flag is not promised either; both are set here.
Result<Socket> prepared_connection(Socket accepted) {
  if (!make_not_inheritable(native(accepted))) return fail(last_os_error_text());
  u_long non_blocking = 0;
  if (ioctlsocket(native(accepted), FIONBIO, &non_blocking) != 0) {
    return fail(last_socket_error_text());
  }
  return accepted;
}

// WSAECONNRESET: the peer gave up the connection while it waited to be accepted.
bool is_pending_connection_error(int code) {
  return code == WSAEWOULDBLOCK || code == WSAECONNRESET || code == WSAEINTR;
}

}  // namespace

Result<Socket> tcp_accept(const Socket& listener) {
  Socket accepted(accept(native(listener), nullptr, nullptr));
  if (!accepted.valid()) return fail(last_socket_error_text());
  return prepared_connection(std::move(accepted));
}

Status set_nonblocking(const Socket& socket) {
  u_long non_blocking = 1;
  if (ioctlsocket(native(socket), FIONBIO, &non_blocking) != 0) {
    return fail(last_socket_error_text());
  }
  return {};
}

Result<std::optional<Socket>> accept_pending(const Socket& listener) {
  Socket accepted(accept(native(listener), nullptr, nullptr));
  if (!accepted.valid()) {
    if (is_pending_connection_error(WSAGetLastError())) return std::optional<Socket>();
    return fail(last_socket_error_text());
  }
  auto prepared = prepared_connection(std::move(accepted));
  if (!prepared) return fail(prepared.error());
  return std::optional<Socket>(std::move(*prepared));
}

Result<WakeSignal> WakeSignal::create() {
  if (auto ready = winsock_ready(); !ready) return fail(ready.error());
  Socket socket = new_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (!socket.valid()) return fail(last_socket_error_text());
  SOCKET handle = static_cast<SOCKET>(socket.native());
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof loopback;
  u_long non_blocking = 1;
  // Connected to its own address, the socket can only ever hear itself.
  if (bind(handle, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0 ||
      getsockname(handle, reinterpret_cast<sockaddr*>(&loopback), &length) != 0 ||
      connect(handle, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0 ||
      ioctlsocket(handle, FIONBIO, &non_blocking) != 0) {
    return fail(last_socket_error_text());
  }
  return WakeSignal(std::move(socket));
}

void WakeSignal::signal() const {
  char byte = 1;
  // A full receive buffer refuses the datagram, and then a signal is pending anyway.
  (void)send(static_cast<SOCKET>(socket_.native()), &byte, 1, 0);
}

void WakeSignal::clear() const {
  char buffer[64];
  while (recv(static_cast<SOCKET>(socket_.native()), buffer, sizeof buffer, 0) != SOCKET_ERROR) {
  }
}

Status wait_for_sockets(std::span<SocketWait> sockets,
                        std::optional<std::chrono::milliseconds> timeout) {
  std::vector<WSAPOLLFD> entries;
  entries.reserve(sockets.size());
  for (SocketWait& wait : sockets) {
    // WSAPoll refuses the priority-band flags that POLLIN and POLLOUT would add.
    short events =
        static_cast<short>((wait.want_read ? POLLRDNORM : 0) | (wait.want_write ? POLLWRNORM : 0));
    entries.push_back({static_cast<SOCKET>(wait.socket), events, 0});
    wait.can_read = wait.can_write = false;
  }
  INT milliseconds = -1;
  if (timeout) milliseconds = static_cast<INT>(std::clamp<long long>(timeout->count(), 0, INT_MAX));
  int ready = WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), milliseconds);
  if (ready == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEINTR) return {};
    return fail(last_socket_error_text());
  }
  for (std::size_t k = 0; k < sockets.size(); ++k) {
    short seen = entries[k].revents;
    bool failed = (seen & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    sockets[k].can_read = sockets[k].want_read && ((seen & POLLRDNORM) != 0 || failed);
    sockets[k].can_write = sockets[k].want_write && ((seen & POLLWRNORM) != 0 || failed);
  }
  return {};
}

Result<std::optional<std::size_t>> receive_ready(const Socket& socket, char* buffer,
                                                 std::size_t size) {
  int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  for (;;) {
    int received = recv(native(socket), buffer, length, 0);
    if (received != SOCKET_ERROR) {
      return std::optional<std::size_t>(static_cast<std::size_t>(received));
    }
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return std::optional<std::size_t>();
    if (error != WSAEINTR) return fail(last_socket_error_text());
  }
}

Result<std::size_t> send_ready(const Socket& socket, std::string_view bytes) {
  int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  for (;;) {
    int sent = send(native(socket), bytes.data(), length, 0);
    if (sent != SOCKET_ERROR) return static_cast<std::size_t>(sent);
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return std::size_t{0};
    if (error != WSAEINTR) return fail(last_socket_error_text());
  }
}

Result<std::size_t> send_with_file_ready(const Socket& socket, std::string_view head,
                                         const ReadOnlyFile& file, std::uint64_t offset,
                                         std::size_t count) {
  // TransmitFile does not fit a loop over non-blocking sockets: without an OVERLAPPED record it
  // blocks until the whole file is sent, however slowly the client reads, and with one it needs
  // a completion wait that WSAPoll cannot join. The head and a piece of the file go in one
  // send instead (one packet for a small answer); what the socket did not take is read again
  // from the system's cache next time.
  constexpr std::size_t kPieceBytes = 64 * 1024;
  thread_local std::vector<char> buffer(kPieceBytes);
  std::size_t from_head = std::min(head.size(), kPieceBytes);
  std::copy_n(head.data(), from_head, buffer.data());
  std::size_t wanted = std::min(count, kPieceBytes - from_head);
  auto got = file.read_at(offset, std::span<char>(buffer.data() + from_head, wanted));
  if (!got) return fail(got.error());
  if (*got == 0 && from_head == 0) return fail("file ended before its announced length");
  return send_ready(socket, std::string_view(buffer.data(), from_head + *got));
}

Status set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  // A DWORD of milliseconds here, not a timeval; 0 means no limit as on POSIX.
  DWORD value = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, MAXDWORD));
  if (setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                 sizeof value) != 0) {
    return fail(last_socket_error_text());
  }
  return {};
}

Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t size) {
  int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
  for (;;) {
    int received = recv(native(socket), buffer, length, 0);
    if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
    if (WSAGetLastError() != WSAEINTR) return fail(last_socket_error_text());
  }
}

Status send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    int sent = send(native(socket), bytes.data(), length, 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return fail(last_socket_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<std::uint16_t> local_port(const Socket& socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(last_socket_error_text());
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

UdpProbeOutcome udp_route_local_address(const std::string& remote_ip, std::uint16_t remote_port) {
  UdpProbeOutcome outcome;
  auto failed = [&](UdpProbeStep step, std::string text) {
    outcome.failure = {step, std::move(text)};
    return outcome;
  };
  if (auto ready = winsock_ready(); !ready) return failed(UdpProbeStep::kCreate, ready.error());

  Socket socket = new_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (!socket.valid() || bind(native(socket), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    return failed(UdpProbeStep::kCreate, last_socket_error_text());
  }

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(remote_port);
  if (inet_pton(AF_INET, remote_ip.c_str(), &remote.sin_addr) != 1) {
    return failed(UdpProbeStep::kConnect, os_error_text(WSAEINVAL));
  }
  if (connect(native(socket), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    return failed(UdpProbeStep::kConnect, last_socket_error_text());
  }

  sockaddr_in local{};
  int length = sizeof local;
  if (getsockname(native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return failed(UdpProbeStep::kLocalAddress, last_socket_error_text());
  }
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
    return failed(UdpProbeStep::kLocalAddress, last_socket_error_text());
  }
  outcome.ok = true;
  outcome.address = text;
  return outcome;
}

}  // namespace zelvoro::platform
