#include "core/platform/socket.h"

#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace zelvoro::platform {
namespace {

using namespace std::chrono_literals;

std::string address_of(const Socket& listener) {
  return "127.0.0.1:" + std::to_string(local_port(listener).value());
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
  auto again = tcp_listen(address);
  EXPECT_TRUE(again) << again.error();
}

TEST(SocketTest, AddressThatCannotBeResolvedIsAnError) {
  // A service name where a number is required fails locally, without asking any resolver.
  auto listener = tcp_listen("127.0.0.1:http");
  ASSERT_FALSE(listener);
  EXPECT_FALSE(listener.error().empty());
}

TEST(SocketTest, AcceptedConnectionCarriesBytesBothWays) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  EXPECT_FALSE(wait_readable(*listener, 10ms).value());

  auto client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(client) << client.error();
  ASSERT_TRUE(wait_readable(*listener, 2s).value());
  auto server = tcp_accept(*listener);
  ASSERT_TRUE(server) << server.error();

  ASSERT_TRUE(send_all(*client, "ping"));
  char buffer[16] = {};
  auto received = receive_some(*server, buffer, sizeof buffer);
  ASSERT_TRUE(received);
  EXPECT_EQ(std::string(buffer, *received), "ping");

  client->close();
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
  EXPECT_FALSE(receive_some(*server, buffer, sizeof buffer));
}

TEST(SocketTest, AcceptPendingOnANonBlockingListenerTakesWhatIsThere) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  ASSERT_TRUE(set_nonblocking(*listener));
  auto nothing = accept_pending(*listener);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(nothing->has_value());

  auto client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(client);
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
  late.join();
  ASSERT_TRUE(received) << received.error();
  EXPECT_EQ(std::string(buffer, *received), "late");
}

TEST(SocketTest, AcceptPendingOnASocketThatDoesNotListenIsAnError) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  auto client = tcp_connect(address_of(*listener));
  ASSERT_TRUE(client);
  EXPECT_FALSE(accept_pending(*client));
}

#ifndef _WIN32
TEST(SocketTest, ListenerIsNotInheritedByChildProcesses) {
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  int flags = fcntl(listener->native(), F_GETFD);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}
#endif

TEST(SocketTest, UdpProbeOnLoopbackAnswersTheLoopbackAddress) {
  auto probe = udp_route_local_address("127.0.0.1", 53);
  ASSERT_TRUE(probe.ok) << probe.failure.text;
  EXPECT_EQ(probe.address, "127.0.0.1");
}

TEST(SocketTest, UdpProbeNamesTheConnectStepForABadAddress) {
  auto probe = udp_route_local_address("not-an-address", 53);
  ASSERT_FALSE(probe.ok);
  EXPECT_EQ(probe.failure.step, UdpProbeStep::kConnect);
}

}  // namespace
}  // namespace zelvoro::platform
