/*
 * Implements the socket calls with POSIX functions plus Linux's accept4, eventfd and sendfile.
 * Listening and connecting share one path: the text is resolved, then each address is tried until
 * one works. An event loop can wait in wait_for_sockets, then accept, receive and send with calls
 * that report "nothing now" as an ordinary result. System failures are worded from errno, so the
 * text is taken before another call can change it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/platform/socket.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {
namespace {

// getaddrinfo has its own error codes, which gai_strerror words; only EAI_SYSTEM means that the
// reason is in errno.
std::string resolver_error_text(int code) {
  if (code == EAI_SYSTEM) return last_os_error_text();
  return std::string(gai_strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.release();
  }
  return *this;
}

// Gives up ownership without closing: the caller must close the returned descriptor, and this
// object's destructor then does nothing.
Socket::Native Socket::release() {
  Native native = native_;
  native_ = kInvalid;
  return native;
}

void Socket::close() {
  // release() marks the object empty before the descriptor is closed, so a repeated close() cannot
  // hit a number the system has since given to something else.
  if (valid()) ::close(release());
}

namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

Result<AddressList> resolve(std::string_view host_and_port) {
  // The last colon separates the port, so colons in an IPv6 host survive: "::1:8080" gives host
  // "::1" and port "8080".
  auto colon = host_and_port.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string host(host_and_port.substr(0, colon));
  std::string port(host_and_port.substr(colon + 1));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port must be digits; a service name such as "http" is refused instead of being looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); code != 0) {
    return fail(resolver_error_text(code));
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
    // Lives for one pass only, so a socket that `use` turned down is closed before the next
    // address is tried.
    Socket socket(
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
    if (socket.valid() && use(socket, *address)) return socket;
    // Read while the socket is still open: closing it could overwrite the errno that `use` left
    // behind.
    last_error = last_socket_error_text();
  }
  return fail(last_error);
}

}  // namespace

Result<Socket> tcp_listen(std::string_view host_and_port, PortReuse reuse) {
  return first_working_address(
      host_and_port, [reuse](const Socket& socket, const addrinfo& address) {
        int on = 1;
        // The option must be set before bind, which is the call that consults it.
        if (reuse == PortReuse::kAfterClose &&
            ::setsockopt(socket.native(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
          return false;
        }
        // The chain stops at the first failing call, leaving its errno for first_working_address
        // to report.
        return ::bind(socket.native(), address.ai_addr, address.ai_addrlen) == 0 &&
               ::listen(socket.native(), 128) == 0;
      });
}

Result<Socket> tcp_connect(std::string_view host_and_port) {
  return first_working_address(host_and_port, [](const Socket& socket, const addrinfo& address) {
    return ::connect(socket.native(), address.ai_addr, address.ai_addrlen) == 0;
  });
}

Result<bool> wait_readable(const Socket& socket, std::chrono::milliseconds timeout) {
  pollfd entry{socket.native(), POLLIN, 0};
  int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  // An interrupted wait looks like a timeout to the caller. A hang-up or socket error counts as
  // ready, because poll reports those unasked; the next read then finds out.
  if (ready < 0) {
    if (errno == EINTR) return false;
    return fail(last_socket_error_text());
  }
  return ready > 0;
}

Result<Socket> tcp_accept(const Socket& listener) {
  // Setting close-on-exec within the accept leaves no gap in which another thread could start a
  // child that inherits the socket.
  int accepted = ::accept4(listener.native(), nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return fail(last_socket_error_text());
  return Socket(accepted);
}

Status set_nonblocking(const Socket& socket) {
  // The present flags are read first and added to, since F_SETFL replaces the whole set.
  int flags = ::fcntl(socket.native(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.native(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(last_socket_error_text());
  }
  return {};
}

namespace {

// Linux hands a connection's own network errors to accept(); accept(2) asks callers to treat
// them, like a connection aborted while it waited, as "nothing to take this time".
bool is_pending_connection_error(int code) {
  // The two would-block codes may be the same number, and a repeated case label does not compile,
  // hence the condition around the second.
  switch (code) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::optional<Socket>> accept_pending(const Socket& listener) {
  // accept4 gives the new socket blocking mode whatever the listener's (Linux does not pass
  // O_NONBLOCK on).
  int accepted = ::accept4(listener.native(), nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted >= 0) return std::optional<Socket>(Socket(accepted));
  if (is_pending_connection_error(errno)) return std::optional<Socket>();
  return fail(last_socket_error_text());
}

Result<WakeSignal> WakeSignal::create() {
  // The counter starts at 0, meaning no signal. Non-blocking mode is what lets clear() return when
  // nothing is pending.
  Socket event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!event.valid()) return fail(last_os_error_text());
  return WakeSignal(std::move(event));
}

void WakeSignal::signal() const {
  // An eventfd takes 8-byte values and adds each to its counter, so three signals before a wake-up
  // leave 3 and still make one readable event.
  std::uint64_t one = 1;
  // Only a counter at its maximum refuses the write, and that counter is already pending.
  while (::write(socket_.native(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeSignal::clear() const {
  std::uint64_t count = 0;
  // One read returns the whole count and resets it to 0, so a single pass drops every signal. At 0
  // the read fails with EAGAIN, which ends the loop.
  while (::read(socket_.native(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

Status wait_for_sockets(std::span<SocketWait> sockets,
                        std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> entries;
  entries.reserve(sockets.size());
  for (SocketWait& wait : sockets) {
    short events =
        static_cast<short>((wait.want_read ? POLLIN : 0) | (wait.want_write ? POLLOUT : 0));
    entries.push_back({wait.socket, events, 0});
    // Cleared before the wait, so that an interrupted or failed poll leaves no stale readiness
    // from an earlier round.
    wait.can_read = wait.can_write = false;
  }
  int milliseconds = -1;
  if (timeout) {
    // A negative timeout becomes 0, a mere look, because poll would take it as "wait for ever". A
    // value beyond int becomes the largest int.
    milliseconds = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        timeout->count(), 0, std::numeric_limits<int>::max()));
  }
  int ready = ::poll(entries.data(), entries.size(), milliseconds);
  if (ready < 0) {
    if (errno == EINTR) return {};
    return fail(last_socket_error_text());
  }
  for (std::size_t k = 0; k < sockets.size(); ++k) {
    short seen = entries[k].revents;
    // poll sets these three without being asked. They count only towards what the caller wanted,
    // so an entry that wants just reading never gets can_write.
    bool failed = (seen & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    sockets[k].can_read = sockets[k].want_read && ((seen & POLLIN) != 0 || failed);
    sockets[k].can_write = sockets[k].want_write && ((seen & POLLOUT) != 0 || failed);
  }
  return {};
}

Result<std::optional<std::size_t>> receive_ready(const Socket& socket, char* buffer,
                                                 std::size_t size) {
  // Empty means try again later, while 0 means closed. `size` must be above 0, since a receive
  // into no space also returns 0.
  for (;;) {
    ssize_t received = ::recv(socket.native(), buffer, size, 0);
    if (received >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(received));
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    if (errno != EINTR) return fail(last_socket_error_text());
  }
}

Result<std::size_t> send_ready(const Socket& socket, std::string_view bytes) {
  for (;;) {
    // MSG_NOSIGNAL makes a vanished peer an EPIPE failure here instead of a SIGPIPE.
    ssize_t sent = ::send(socket.native(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    if (errno != EINTR) return fail(last_socket_error_text());
  }
}

namespace {

// sendfile has no MSG_NOSIGNAL: writing to a socket whose peer has gone raises SIGPIPE, whose
// default action ends the whole program. The signal is blocked for the sending thread only (a
// process-wide "ignore" would be inherited by the server Zelvoro starts), and a SIGPIPE that
// an EPIPE left pending is taken back so that it never reaches the thread once unblocked.
sigset_t sigpipe_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

void block_sigpipe_on_this_thread() {
  // Remembered per thread, because a signal mask belongs to one thread; later sends then skip the
  // system call. The mask is not restored here.
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t set = sigpipe_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  blocked = true;
}

void take_back_sigpipe() {
  sigset_t set = sigpipe_set();
  timespec none{};
  // The zero timeout makes this a check, not a wait: it fails at once when no SIGPIPE is pending.
  while (::sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
  }
}

}  // namespace

Result<std::size_t> send_with_file_ready(const Socket& socket, std::string_view head,
                                         const ReadOnlyFile& file, std::uint64_t offset,
                                         std::size_t count) {
  // A call with a head sends from the head only. With a 200-byte head and 5000 file bytes, the
  // first call returns at most 200; the caller drops what was sent and calls again, and the file's
  // turn comes once the head is empty. With no file bytes to follow, MSG_MORE is left out so the
  // head is not held back.
  if (!head.empty()) {
    // The head waits for the file's first bytes, so that a small answer leaves as one packet.
    int more = count > 0 ? MSG_MORE : 0;
    for (;;) {
      ssize_t sent = ::send(socket.native(), head.data(), head.size(), MSG_NOSIGNAL | more);
      if (sent >= 0) return static_cast<std::size_t>(sent);
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
      if (errno != EINTR) return fail(last_socket_error_text());
    }
  }
  block_sigpipe_on_this_thread();
  for (;;) {
    // sendfile advances this copy and leaves the file's own position alone. Setting it anew on
    // each pass makes a retry start at `offset` again.
    off_t from = static_cast<off_t>(offset);
    ssize_t sent = ::sendfile(socket.native(), file.native(), &from, count);
    if (sent > 0) return static_cast<std::size_t>(sent);
    // `count` is above 0 here, as head and count are not both empty, so zero bytes sent can only
    // mean the end of the file.
    if (sent == 0) return fail("file ended before its announced length");
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    if (errno == EINTR) continue;
    // Both the code and its text are saved first, because taking the signal back changes errno.
    bool broken_pipe = errno == EPIPE;
    std::string error = last_socket_error_text();
    if (broken_pipe) take_back_sigpipe();
    return fail(error);
  }
}

Status set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  timeval value{};
  // Split into whole seconds and the rest in microseconds: 2500 ms gives 2 and 500000. Zero means
  // no limit.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(socket.native(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
    return fail(last_socket_error_text());
  }
  return {};
}

Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t received = ::recv(socket.native(), buffer, size, 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    // A receive timeout that runs out arrives as EAGAIN and so ends as a failure, unlike in
    // receive_ready.
    if (errno != EINTR) return fail(last_socket_error_text());
  }
}

// Meant for a blocking socket: a full buffer on a non-blocking one is returned as a failure. After
// a failure the caller cannot tell how many bytes had gone out.
Status send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket.native(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(last_socket_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<std::uint16_t> local_port(const Socket& socket) {
  // Large enough for either family; the family filled in by getsockname decides which layout holds
  // the port.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.native(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(last_socket_error_text());
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

UdpProbeOutcome udp_route_local_address(const std::string& remote_ip, std::uint16_t remote_port) {
  UdpProbeOutcome outcome;
  // Words the failure from errno, so it has to run straight after the call that failed. `ok` stays
  // false.
  auto failed = [&](UdpProbeStep step) {
    outcome.failure = {step, last_socket_error_text()};
    return outcome;
  };

  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // Address and port are zero, so the system picks a free port and leaves the address open until
  // connect.
  if (!socket.valid() ||
      ::bind(socket.native(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    return failed(UdpProbeStep::kCreate);
  }

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(remote_port);
  if (::inet_pton(AF_INET, remote_ip.c_str(), &remote.sin_addr) != 1) {
    // inet_pton returns 0 for text that is no IPv4 address and leaves errno alone, so a fitting
    // code is set for failed() to read.
    errno = EINVAL;
    return failed(UdpProbeStep::kConnect);
  }
  // Connecting makes the system choose a route and with it the source address, which getsockname
  // then reads back.
  if (::connect(socket.native(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    return failed(UdpProbeStep::kConnect);
  }

  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.native(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return failed(UdpProbeStep::kLocalAddress);
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
    return failed(UdpProbeStep::kLocalAddress);
  }
  outcome.ok = true;
  outcome.address = text;
  return outcome;
}

}  // namespace zelvoro::platform
