#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/read_only_file.h"
#include "core/result.h"

namespace zelvoro::platform {

// An owned socket. Every socket made here is closed on exec (POSIX) or not inheritable
// (Windows): a child process must never keep one of Zelvoro's ports alive.
class Socket {
 public:
#ifdef _WIN32
  using Native = std::uintptr_t;
#else
  using Native = int;
#endif
  static constexpr Native kInvalid = static_cast<Native>(-1);

  Socket() = default;
  explicit Socket(Native native) : native_(native) {}
  Socket(Socket&& other) noexcept : native_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const { return native_ != kInvalid; }
  Native native() const { return native_; }
  Native release();
  void close();

 private:
  Native native_ = kInvalid;
};

// Resolves "host:port" and binds a listening TCP socket to the first address that takes it.
// No address-reuse option is set (on Windows the port is taken exclusively). The error is the
// system's text of the last failed bind, or of the failed resolution.
//
// `PortReuse::kAfterClose` lets a server bind its port again while connections it closed a
// moment ago linger in TIME_WAIT (SO_REUSEADDR on POSIX, where it never lets two listeners
// share a port; Windows needs nothing for that). The single-instance guard does not use it.
enum class PortReuse { kNever, kAfterClose };
Result<Socket> tcp_listen(std::string_view host_and_port, PortReuse reuse = PortReuse::kNever);

// Connects to "host:port" (used by tests and tools talking to our own listeners).
Result<Socket> tcp_connect(std::string_view host_and_port);

// Waits up to `timeout` for a pending connection or readable data: true when ready.
Result<bool> wait_readable(const Socket& socket, std::chrono::milliseconds timeout);

// Accepts one pending connection; the new socket is blocking and not inheritable.
Result<Socket> tcp_accept(const Socket& listener);

// Makes accepts on a listener return at once when no connection is pending.
Status set_nonblocking(const Socket& socket);

// Takes a pending connection if there is one. Empty when none is waiting, or when the waiting one
// was given up by its peer before it could be taken: neither says anything about the listener, so
// callers keep listening. The new socket is blocking and not inheritable, whatever the listener's
// mode (Winsock would otherwise hand down the listener's non-blocking mode).
Result<std::optional<Socket>> accept_pending(const Socket& listener);

// Lets one thread wake another that waits in wait_for_sockets: the waiting thread watches
// native() for reading. Signalling never blocks, and a signal sent before the wait begins is
// not lost: it stays pending until clear() (POSIX: an eventfd; Windows: a loopback UDP socket
// connected to itself, since WSAPoll waits on sockets only).
class WakeSignal {
 public:
  static Result<WakeSignal> create();

  void signal() const;
  // Drops every pending signal; the waiting thread calls it once it has woken.
  void clear() const;
  Socket::Native native() const { return socket_.native(); }

 private:
  explicit WakeSignal(Socket socket) : socket_(std::move(socket)) {}
  Socket socket_;
};

// One socket for wait_for_sockets: what the caller waits for, and what it may do now. A socket
// that failed or was closed by its peer counts as ready for whatever was asked, so that the
// next read or write finds out.
struct SocketWait {
  Socket::Native socket = Socket::kInvalid;
  bool want_read = false;
  bool want_write = false;
  bool can_read = false;
  bool can_write = false;
};

// Waits until one of the sockets is ready or `timeout` has passed (no timeout: as long as it
// takes), and fills in can_read and can_write. An interrupted wait returns with nothing ready.
Status wait_for_sockets(std::span<SocketWait> sockets,
                        std::optional<std::chrono::milliseconds> timeout);

// Reads what is there on a non-blocking socket, at most `size` bytes: nothing when no byte has
// arrived yet, 0 when the peer closed.
Result<std::optional<std::size_t>> receive_ready(const Socket& socket, char* buffer,
                                                 std::size_t size);

// Writes what the send buffer takes now on a non-blocking socket: the number of bytes written,
// 0 when the buffer is full. `bytes` is not empty.
Result<std::size_t> send_ready(const Socket& socket, std::string_view bytes);

// Writes what the send buffer takes now of `head` followed by `count` bytes of `file` from
// `offset`, on a non-blocking socket: the number of bytes written of the two together, 0 when
// the buffer is full. `head` and `count` are not both empty. The file's bytes go from the
// system's file cache to the socket without passing through the program where the system can
// (Linux: sendfile; elsewhere they are read into a buffer first). A file that ends before
// `offset + count` is a failure. On Linux the calling thread keeps SIGPIPE blocked from its
// first call on (sendfile cannot be told not to raise it); one raised for it is taken back.
Result<std::size_t> send_with_file_ready(const Socket& socket, std::string_view head,
                                         const ReadOnlyFile& file, std::uint64_t offset,
                                         std::size_t count);

// Gives up a read that waits longer than `timeout`.
Status set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout);

// Reads what is there (at most `size` bytes); 0 means the peer closed.
Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t size);

// Writes all bytes, retrying interrupted and partial writes.
Status send_all(const Socket& socket, std::string_view bytes);

// The port a bound socket has (useful after binding port 0).
Result<std::uint16_t> local_port(const Socket& socket);

// The local IPv4 address the system would use to reach `remote_ip`:`remote_port`, learnt by
// connecting a UDP socket (which sends nothing). A failure names the step that failed.
enum class UdpProbeStep { kCreate, kConnect, kLocalAddress };
struct UdpProbeFailure {
  UdpProbeStep step;
  std::string text;
};
struct UdpProbeOutcome {
  bool ok = false;
  std::string address;      // when ok
  UdpProbeFailure failure;  // when not ok
};
UdpProbeOutcome udp_route_local_address(const std::string& remote_ip, std::uint16_t remote_port);

}  // namespace zelvoro::platform
