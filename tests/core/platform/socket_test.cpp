/*
 * Exercises the socket layer over real loopback connections: listening, accepting, timeouts,
 * readiness waits, wake signals and sending files. Listeners ask for port 0 and the tests then
 * look up the port they were given, so runs do not collide on a fixed number. One thread can
 * connect and then accept, because the system completes the connection while it waits in the
 * listener's queue. Results keep failure, "nothing yet" and "peer closed" apart, and much of the
 * checking is about that difference. Threads appear where one side has to act while the other is
 * blocked.
 */
#include "core/platform/socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#endif

namespace zelvoro::platform {
namespace {

using namespace std::chrono_literals;

// Turns the port the system picked into an address that a client or a second listener can use.
std::string address_of(const Socket& listener) {
  return "127.0.0.1:" + std::to_string(local_port(listener).value());
}

// Whether a child process would get the socket; empty when the system cannot say.
std::optional<bool> inheritable(const Socket& socket) {
#ifdef _WIN32
  DWORD flags = 0;
  if (!GetHandleInformation(reinterpret_cast<HANDLE>(socket.native()), &flags)) return {};
  return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  int flags = fcntl(socket.native(), F_GETFD);
  if (flags < 0) return {};
  // The sense is reversed here: POSIX flags the descriptors that a new program does not get,
  // Windows the handles that a child does.
  return (flags & FD_CLOEXEC) == 0;
#endif
}

TEST(SocketTest, SecondListenerOnTheSamePortFailsWithTheSystemText) {
  auto first = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(first) << first.error();
  auto second = tcp_listen(address_of(*first));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("(os error "), std::string::npos) << second.error();
}

TEST(SocketTest, PortIsFreeAgainOnceTheListenerIsClosed) {
  auto first = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(first);
  std::string address = address_of(*first);
  first->close();
  // No connection was ever accepted on this port, so nothing lingers and a plain bind is enough.
  auto again = tcp_listen(address);
  EXPECT_TRUE(again) << again.error();
}

// Both addresses fail before any name lookup could leave the machine.
TEST(SocketTest, AddressesThatCannotBeResolvedAreErrors) {
  // The port has to be a number; a service name is not looked up. The address without a port,
  // further down, is refused with a fixed text that carries no system error number.
  auto service_name = tcp_listen("127.0.0.1:http");
  ASSERT_FALSE(service_name);
  EXPECT_NE(service_name.error().find("(os error "), std::string::npos) << service_name.error();

  auto no_port = tcp_listen("127.0.0.1");
  ASSERT_FALSE(no_port);
  EXPECT_EQ(no_port.error(), "invalid socket address");
}

// A served connection that the server closed first lingers in TIME_WAIT on the server's port.
void serve_and_close_first(const Socket& listener) {
  auto client = tcp_connect(address_of(listener));
  ASSERT_TRUE(client);
  auto server = tcp_accept(listener);
  ASSERT_TRUE(server);
  // The order matters: TIME_WAIT falls to the side that closes first. Were the client to close
  // first, its own port would linger and the server's would be free.
  server->close();
  char byte;
  // Reading 0 bytes shows that the server's close has reached the client.
  ASSERT_EQ(receive_some(*client, &byte, 1).value(), 0u);
}

TEST(SocketTest, ServerPortCanBeBoundAgainWhileItsClosedConnectionsLinger) {
  auto listener = tcp_listen("127.0.0.1:0", PortReuse::kAfterClose);
  ASSERT_TRUE(listener);
  std::string address = address_of(*listener);
  serve_and_close_first(*listener);
  listener->close();

#ifndef _WIN32
  // Proves that a connection really lingers, so the success below is owed to kAfterClose and not
  // to a port that was free anyway.
  EXPECT_FALSE(tcp_listen(address)) << "TIME_WAIT should block a plain bind on this system";
#endif
  auto again = tcp_listen(address, PortReuse::kAfterClose);
  EXPECT_TRUE(again) << again.error();
}

TEST(SocketTest, PortReuseNeverLetsTwoListenersShareAPort) {
  auto first = tcp_listen("127.0.0.1:0", PortReuse::kAfterClose);
  ASSERT_TRUE(first);
  // Reuse covers lingering connections, not a listener that is still open.
  EXPECT_FALSE(tcp_listen(address_of(*first), PortReuse::kAfterClose));
}

TEST(SocketTest, AcceptedConnectionCarriesBytesBothWays) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  // With no client yet the wait runs out, which is the answer false and not an error.
  EXPECT_FALSE(wait_readable(*listener, 10ms).value());

  auto client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(client) << client.error();
  // A listener counts as readable when a connection is waiting to be accepted.
  ASSERT_TRUE(wait_readable(*listener, 2s).value());
  auto server = tcp_accept(*listener);
  ASSERT_TRUE(server) << server.error();

  ASSERT_TRUE(send_all(*client, "ping"));
  char buffer[16] = {};
  auto received = receive_some(*server, buffer, sizeof buffer);
  ASSERT_TRUE(received);
  EXPECT_EQ(std::string(buffer, *received), "ping");

  client->close();
  // An orderly close by the peer is a successful read of 0 bytes.
  EXPECT_EQ(receive_some(*server, buffer, sizeof buffer).value(), 0u);
}

TEST(SocketTest, ReceiveTimeoutEndsAReadFromASilentPeer) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  auto client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(client);
  auto server = tcp_accept(*listener);
  ASSERT_TRUE(server);
  ASSERT_TRUE(set_receive_timeout(*server, 100ms));
  char buffer[16];
  // A timeout is a failure, so it cannot be mistaken for the 0 bytes of a closed connection.
  EXPECT_FALSE(receive_some(*server, buffer, sizeof buffer));
}

TEST(SocketTest, AcceptPendingOnANonBlockingListenerTakesWhatIsThere) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  ASSERT_TRUE(set_nonblocking(*listener));
  // Three outcomes: a failure, an empty success when no connection waits, or the accepted socket.
  auto nothing = accept_pending(*listener);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(nothing->has_value());

  auto client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(client);
  // The non-blocking accept does not wait, so the test makes sure first that the connection is
  // queued.
  ASSERT_TRUE(wait_readable(*listener, 2s).value());
  auto accepted = accept_pending(*listener);
  ASSERT_TRUE(accepted) << accepted.error();
  ASSERT_TRUE(accepted->has_value());

  // The accepted socket waits for data that comes later, whatever the listener's mode.
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(send_all(*client, "late"));
  });
  char buffer[16] = {};
  auto received = receive_some(**accepted, buffer, sizeof buffer);
  // Joined before the ASSERT, because returning from the test with a joinable thread would end the
  // whole program.
  late.join();
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(std::string(buffer, *received), "late");
}

TEST(SocketTest, AcceptPendingOnASocketThatDoesNotListenIsAnError) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  auto client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(client);
  // The client is a valid socket, but accepting on it must be a failure and not the empty answer
  // for "nothing waiting".
  EXPECT_FALSE(accept_pending(*client));
}

TEST(SocketTest, NoSocketIsInheritedByChildProcesses) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  auto client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(client);
  auto server = tcp_accept(*listener);
  ASSERT_TRUE(server);
  // Set after the plain accept, so that both ways of accepting are covered, and the sockets from
  // listen, connect and each accept are checked below.
  ASSERT_TRUE(set_nonblocking(*listener));
  auto second_client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(second_client);
  ASSERT_TRUE(wait_readable(*listener, 2s).value());
  auto pending = accept_pending(*listener);
  ASSERT_TRUE(pending && pending->has_value());
  // An empty optional does not equal false, so a failed query fails the test as well.
  EXPECT_EQ(inheritable(*listener), false);
  EXPECT_EQ(inheritable(*client), false);
  EXPECT_EQ(inheritable(*server), false);
  EXPECT_EQ(inheritable(**pending), false);
}

TEST(SocketTest, AcceptedConnectionWaitsForDataEvenWhenTheListenerDoesNot) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  ASSERT_TRUE(set_nonblocking(*listener));
  auto client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(client);
  ASSERT_TRUE(wait_readable(*listener, 2s).value());
  auto server = tcp_accept(*listener);
  // On some systems, Windows among them, an accepted socket takes over the listener's non-blocking
  // mode, so it has to be set back to blocking.
  ASSERT_TRUE(server) << server.error();
  ASSERT_TRUE(set_receive_timeout(*server, 10s));  // a lost write must not hang the suite

  std::thread late_sender([&] {
    std::this_thread::sleep_for(100ms);
    (void)send_all(*client, "late");
  });
  char buffer[16] = {};
  // Begins before the sender's pause is over. On a non-blocking socket it would fail at once
  // instead of waiting for the bytes.
  auto received = receive_some(*server, buffer, sizeof buffer);
  late_sender.join();
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(std::string(buffer, *received), "late");
}

// A connected pair: the client and the accepted end, the latter non-blocking.
struct ConnectedPair {
  // Carried along so that the listener is not dropped when the function that makes the pair
  // returns.
  Socket listener;
  Socket client;
  Socket server;
};

ConnectedPair connected_non_blocking_pair() {
  auto listener = tcp_listen("127.0.0.1:0");
  EXPECT_TRUE(listener);
  auto client = tcp_connect(address_of(*listener));
  EXPECT_TRUE(client);
  auto server = tcp_accept(*listener);
  EXPECT_TRUE(server);
  // The client end stays blocking, so tests can read from it with receive_some.
  EXPECT_TRUE(set_nonblocking(*server));
  return {std::move(*listener), std::move(*client), std::move(*server)};
}

bool readable_now(Socket::Native socket) {
  // The two flags ask about reading and writing, in that order; the answers come back in can_read
  // and can_write.
  SocketWait wait{socket, true, false};
  // A limit of zero makes this a question about the present moment, not a wait.
  EXPECT_TRUE(wait_for_sockets({&wait, 1}, 0ms));
  return wait.can_read;
}

TEST(WakeSignalTest, ASignalWakesTheWaitUntilItIsCleared) {
  auto wake = WakeSignal::create();
  ASSERT_TRUE(wake) << wake.error();
  EXPECT_FALSE(readable_now(wake->native()));
  // Sent before the wait, and twice: one wait, one clear.
  wake->signal();
  wake->signal();
  EXPECT_TRUE(readable_now(wake->native()));
  wake->clear();
  EXPECT_FALSE(readable_now(wake->native()));
}

TEST(WakeSignalTest, AnotherThreadEndsAWaitWithoutATimeLimit) {
  auto wake = WakeSignal::create();
  ASSERT_TRUE(wake) << wake.error();
  // The signal may come before or after the wait begins, and either order has to end it.
  std::thread signaller([&] { wake->signal(); });
  SocketWait wait{wake->native(), true, false};
  while (!wait.can_read) ASSERT_TRUE(wait_for_sockets({&wait, 1}, std::nullopt));
  signaller.join();
  // Writing was not asked about, so its answer stays false.
  EXPECT_FALSE(wait.can_write);
}

TEST(SocketWaitTest, NonBlockingReadsSayWhenNothingHasArrived) {
  ConnectedPair pair = connected_non_blocking_pair();
  char buffer[16] = {};
  // An empty success means that nothing has arrived yet; a count of 0, seen at the end of this
  // test, means that the peer has closed.
  auto nothing = receive_ready(pair.server, buffer, sizeof buffer);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(nothing->has_value());

  ASSERT_TRUE(send_all(pair.client, "ab"));
  SocketWait wait{pair.server.native(), true, false};
  while (!wait.can_read) ASSERT_TRUE(wait_for_sockets({&wait, 1}, 10s));
  auto received = receive_ready(pair.server, buffer, sizeof buffer);
  ASSERT_TRUE(received && received->has_value());
  EXPECT_EQ(std::string(buffer, **received), "ab");

  pair.client.close();
  // Still true from the earlier wait; without the reset the loop below would not wait at all.
  wait.can_read = false;
  while (!wait.can_read) ASSERT_TRUE(wait_for_sockets({&wait, 1}, 10s));
  auto end = receive_ready(pair.server, buffer, sizeof buffer);
  ASSERT_TRUE(end && end->has_value());
  EXPECT_EQ(**end, 0u);
}

TEST(SocketWaitTest, NonBlockingWritesStopWhenThePeerTakesNothing) {
  ConnectedPair pair = connected_non_blocking_pair();
  std::string piece(64 * 1024, 'x');
  std::size_t total = 0;
  for (;;) {
    auto sent = send_ready(pair.server, piece);
    ASSERT_TRUE(sent) << sent.error();
    // Here 0 means that the socket takes no more for now, not that the connection ended.
    if (*sent == 0) break;
    total += *sent;
    // Bounds the loop at 256 MiB, should the system go on taking data that nobody reads.
    ASSERT_LT(total, 256u * 1024 * 1024) << "the send buffer never filled";
  }
  SocketWait wait{pair.server.native(), false, true};
  ASSERT_TRUE(wait_for_sockets({&wait, 1}, 0ms));
  EXPECT_FALSE(wait.can_write);

  // Once the peer reads, the writer may go on.
  ASSERT_TRUE(set_receive_timeout(pair.client, 10s));
  std::vector<char> sink(1024 * 1024);
  std::size_t drained = 0;
  // A socket need not become writable at the first byte read: systems may wait until a fair part
  // of the buffer is free. So the test drains until the writer may go on or everything sent has
  // been read.
  while (!wait.can_write && drained < total) {
    auto received = receive_some(pair.client, sink.data(), sink.size());
    ASSERT_TRUE(received && *received > 0);
    drained += *received;
    ASSERT_TRUE(wait_for_sockets({&wait, 1}, 0ms));
  }
  // Everything is read, but word of the free space may still be on its way to the writer.
  if (!wait.can_write) {
    ASSERT_TRUE(wait_for_sockets({&wait, 1}, 10s));
  }
  EXPECT_TRUE(wait.can_write);
}

// Sends `head` and `count` bytes of the file from `offset` as the WebUI server does: what the
// socket takes, call after call, until everything is out.
Status send_head_and_file(const Socket& socket, std::string_view head, const ReadOnlyFile& file,
                          std::uint64_t offset, std::size_t count) {
  while (!head.empty() || count > 0) {
    auto sent = send_with_file_ready(socket, head, file, offset, count);
    if (!sent) return fail(sent.error());
    // The socket is full: nothing was consumed, so the same call is repeated once it is writable.
    if (*sent == 0) {
      SocketWait wait{socket.native(), false, true};
      if (Status waited = wait_for_sockets({&wait, 1}, 10s); !waited) return waited;
      continue;
    }
    // What was sent counts against the head first. With 5 bytes of head left and 8 sent, the head
    // is used up, offset rises by 3 and count falls by 3, so offset + count keeps naming the same
    // end.
    std::size_t from_head = std::min(*sent, head.size());
    head.remove_prefix(from_head);
    offset += *sent - from_head;
    count -= *sent - from_head;
  }
  return {};
}

TEST(SendFileTest, TheHeadGoesFirstThenTheFileFromItsOffset) {
  testing::ScratchFolder folder;
  std::string bytes;
  // A pattern of 23 letters does not line up with power-of-two block sizes, so a block sent twice
  // or from the wrong place shows up in the comparison.
  for (int k = 0; k < 300'000; ++k) bytes += static_cast<char>('a' + k % 23);
  folder.write("file.bin", bytes);
  auto file = ReadOnlyFile::open(folder / "file.bin");
  ASSERT_TRUE(file) << file.error();
  ConnectedPair pair = connected_non_blocking_pair();

  std::string received;
  // Reads alongside the sender, because the data may be more than the socket buffers hold and the
  // sender would then wait for room in vain.
  std::thread reader([&] {
    char buffer[16 * 1024];
    (void)set_receive_timeout(pair.client, 20s);
    for (;;) {
      auto got = receive_some(pair.client, buffer, sizeof buffer);
      if (!got || *got == 0) return;
      received.append(buffer, *got);
    }
  });
  // Starts at byte 7 and stops 3 bytes before the file's end, so a send that ignores either bound
  // is noticed.
  Status sent = send_head_and_file(pair.server, "HEAD|", *file, 7, bytes.size() - 10);
  // The close ends the reader's loop; after the join, received may be read without a race.
  pair.server.close();
  reader.join();
  ASSERT_TRUE(sent) << sent.error();
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 300,000 characters.
  EXPECT_TRUE(received == "HEAD|" + bytes.substr(7, bytes.size() - 10)) << received.size();
}

TEST(SendFileTest, AFileThatEndsEarlyIsAFailure) {
  testing::ScratchFolder folder;
  folder.write("short.bin", "0123456789");
  auto file = ReadOnlyFile::open(folder / "short.bin");
  ASSERT_TRUE(file) << file.error();
  ConnectedPair pair = connected_non_blocking_pair();

  // From offset 8 the ten-byte file has 2 of the 5 bytes asked for, so the promised count cannot
  // be met.
  EXPECT_FALSE(send_head_and_file(pair.server, "", *file, 8, 5));
  // At the file's end the answer has to be a failure: 0 would read as a full socket, and the
  // caller would wait and try again without end.
  EXPECT_FALSE(send_with_file_ready(pair.server, "", *file, 10, 1));
}

// On Linux a write to a connection whose peer has gone raises SIGPIPE unless it is told not to,
// and sendfile cannot be told: were the signal not kept from this process, it would end it here.
TEST(SendFileTest, WritingToAPeerThatHasGoneFailsWithoutEndingTheProcess) {
  testing::ScratchFolder folder;
  folder.write("file.bin", std::string(64 * 1024, 'x'));
  auto file = ReadOnlyFile::open(folder / "file.bin");
  ASSERT_TRUE(file) << file.error();
  ConnectedPair pair = connected_non_blocking_pair();
  ASSERT_TRUE(send_all(pair.client, "unread"));
  // Closing with unread bytes resets the connection.
  pair.client.close();

  int failures = 0;
  // The first writes may still succeed, since the system takes bytes before it learns that the
  // peer is gone. Three failures are wanted because the first may just report the reset, and it is
  // a later write that meets the broken pipe and its signal.
  for (int k = 0; k < 1000 && failures < 3; ++k) {
    auto sent = send_with_file_ready(pair.server, "", *file, 0, 64 * 1024);
    if (!sent) {
      ++failures;
    } else if (*sent == 0) {
      SocketWait wait{pair.server.native(), false, true};
      ASSERT_TRUE(wait_for_sockets({&wait, 1}, 10s));
    }
  }
  EXPECT_EQ(failures, 3);
}

#ifdef _WIN32
// Without exclusive use, Windows lets a socket that asks for address reuse bind the port of a
// live listener and take its connections.
TEST(SocketTest, ListenerPortCannotBeSharedEvenWithAddressReuse) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  // Wine keeps Linux's stricter rules, so there the bind below fails either way; the option
  // itself is what Windows goes by.
  BOOL exclusive = FALSE;
  int size = sizeof exclusive;
  ASSERT_EQ(getsockopt(listener->native(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<char*>(&exclusive), &size),
            0);
  EXPECT_TRUE(exclusive);

  // Made with the system calls directly, so that it asks for address reuse as a foreign program
  // could and gets none of tcp_listen's options.
  Socket intruder(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ASSERT_TRUE(intruder.valid());
  BOOL reuse = TRUE;
  ASSERT_EQ(setsockopt(intruder.native(), SOL_SOCKET, SO_REUSEADDR,
                       reinterpret_cast<const char*>(&reuse), sizeof reuse),
            0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address both go into the structure in network byte order.
  address.sin_port = htons(local_port(*listener).value());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(bind(intruder.native(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}
#endif

TEST(SocketTest, UdpProbeOnLoopbackAnswersTheLoopbackAddress) {
  // Connecting a UDP socket sends no packet; it just makes the system choose a route. So nothing
  // has to listen on this port.
  auto probe = udp_route_local_address("127.0.0.1", 53);
  ASSERT_TRUE(probe.ok) << probe.failure.text;
  EXPECT_EQ(probe.address, "127.0.0.1");
}

TEST(SocketTest, UdpProbeNamesTheConnectStepForABadAddress) {
  auto probe = udp_route_local_address("not-an-address", 53);
  ASSERT_FALSE(probe.ok);
  // Text that is not an address is reported under the connect step, so callers can tell where the
  // probe stopped.
  EXPECT_EQ(probe.failure.step, UdpProbeStep::kConnect);
}

}  // namespace
}  // namespace zelvoro::platform
