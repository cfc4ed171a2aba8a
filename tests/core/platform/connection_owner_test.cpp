/*
 * Checks how the user behind a loopback TCP connection is found, and that only a client of the
 * same user is accepted. The table tests feed tcp_socket_owner text in the format of the kernel's
 * TCP table, including damaged rows, and need no sockets. The connection tests then open real
 * sockets and ask connection_from_same_user about the accepted end, for a client of this user, one
 * that has closed and one of another user. Timing matters in these: the client must still hold its
 * end open when the server looks.
 */
#include "core/platform/connection_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "core/platform/socket.h"
#include "support/other_user.h"
#include "support/wine.h"

namespace zelvoro::platform {
namespace {

// 127.0.0.1 as the kernel prints it on this (little-endian) machine, and ::ffff:127.0.0.1.
TcpEndpoint loopback(std::uint16_t port) {
  // One 16-byte form serves both address families, so the same endpoint has to match a row with a
  // short IPv4 address and one with the long mapped address.
  TcpEndpoint endpoint;
  endpoint.address[10] = 0xFF;
  endpoint.address[11] = 0xFF;
  endpoint.address[12] = 127;
  endpoint.address[15] = 1;
  endpoint.port = port;
  return endpoint;
}

// The title line that precedes the rows; it must be passed over without being taken for a
// connection.
const std::string kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// Builds one table line with the fixed state 01, an established connection. The fields are taken
// as text, so that a case can pass malformed ones.
std::string row(const std::string& local, const std::string& remote, const std::string& uid,
                const std::string& inode) {
  return "   3: " + local + " " + remote + " 01 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
}

// Needs a text that is not empty, since pop_back on an empty string is undefined.
std::string without_line_end(std::string text) {
  text.pop_back();
  return text;
}

struct OwnerCase {
  const char* name;
  std::string table;
  // Empty when the table must give no owner, either because no row matches or because the matching
  // one cannot be used.
  std::optional<std::uint32_t> owner;
};

void PrintTo(const OwnerCase& row, std::ostream* out) { *out << row.name; }

class TcpTableTest : public ::testing::TestWithParam<OwnerCase> {};

// The client 127.0.0.1:40000 talking to the server 127.0.0.1:58080 (0xE2E0).
TEST_P(TcpTableTest, FindsTheOwnerOfTheClientsEndOnly) {
  // The client's endpoint is passed as the local one: on one machine both ends have a row, and
  // only the row whose local address is the client's names the client's user.
  EXPECT_EQ(tcp_socket_owner(GetParam().table, loopback(40000), loopback(58080)), GetParam().owner);
}

const std::string kClient = "0100007F:9C40";
const std::string kServer = "0100007F:E2E0";
// Four 32-bit words, each printed in host byte order: the bytes 00 00 FF FF before the IPv4 part
// therefore read FFFF0000.
const std::string kMappedClient = "0000000000000000FFFF00000100007F:9C40";
const std::string kMappedServer = "0000000000000000FFFF00000100007F:E2E0";

INSTANTIATE_TEST_SUITE_P(
    Tables, TcpTableTest,
    ::testing::Values(
        OwnerCase{"client_row", kHeader + row(kClient, kServer, "1000", "123456"), 1000},
        OwnerCase{"among_others",
                  kHeader + row(kServer, kClient, "0", "99") +
                      row("0100007F:1F90", "00000000:0000", "7", "5") +
                      row(kClient, kServer, "65534", "777"),
                  65534},
        OwnerCase{"the_servers_own_end_is_not_the_client",
                  kHeader + row(kServer, kClient, "0", "9"), std::nullopt},
        OwnerCase{"mapped_address_in_tcp6", kHeader + row(kMappedClient, kMappedServer, "42", "8"),
                  42},
        OwnerCase{"closed_socket_shows_user_0", kHeader + row(kClient, kServer, "0", "0"),
                  std::nullopt},
        OwnerCase{"other_port", kHeader + row("0100007F:9C41", kServer, "1000", "5"), std::nullopt},
        OwnerCase{"other_address", kHeader + row("0200007F:9C40", kServer, "1000", "5"),
                  std::nullopt},
        OwnerCase{"no_rows", kHeader, std::nullopt}, OwnerCase{"empty", "", std::nullopt},
        OwnerCase{"cut_short", kHeader + "   3: " + kClient + " " + kServer + " 01", std::nullopt},
        OwnerCase{"uid_not_a_number", kHeader + row(kClient, kServer, "x1000", "5"), std::nullopt},
        OwnerCase{"uid_beyond_32_bits", kHeader + row(kClient, kServer, "4294967296", "5"),
                  std::nullopt},
        OwnerCase{"address_not_hex", kHeader + row("0100007G:9C40", kServer, "1", "5"),
                  std::nullopt},
        OwnerCase{"address_odd_length", kHeader + row("100007F:9C40", kServer, "1", "5"),
                  std::nullopt},
        OwnerCase{"port_too_long", kHeader + row("0100007F:09C40", kServer, "1", "5"),
                  std::nullopt},
        OwnerCase{"no_line_end", kHeader + without_line_end(row(kClient, kServer, "31", "5")), 31},
        OwnerCase{"nul_bytes_before", std::string("\0\0\0\n", 4) + row(kClient, kServer, "31", "5"),
                  31},
        OwnerCase{"nul_byte_in_the_uid",
                  kHeader + row(kClient, kServer, std::string("3\0", 2), "5"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection over the loopback: the server's accepted end and the client's.
struct Connection {
  Socket listener;
  Socket client;
  Socket accepted;
};

// Port 0 lets the system choose a free port, which local_port then reads back. Connecting before
// accepting works in a single thread because the kernel completes the handshake for a listening
// socket and queues the connection.
Connection connect_loopback() {
  Connection made;
  auto listener = tcp_listen("127.0.0.1:0");
  EXPECT_TRUE(listener) << listener.error();
  made.listener = std::move(*listener);
  auto port = local_port(made.listener);
  auto client = tcp_connect("127.0.0.1:" + std::to_string(port.value()));
  EXPECT_TRUE(client) << client.error();
  made.client = std::move(*client);
  auto accepted = tcp_accept(made.listener);
  EXPECT_TRUE(accepted) << accepted.error();
  made.accepted = std::move(*accepted);
  return made;
}

TEST(ConnectionOwnerTest, AClientOfThisUserIsRecognised) {
#ifdef _WIN32
  if (testing::running_under_wine()) {
    GTEST_SKIP() << "Wine reports no owning process for a connection (it gives 0)";
  }
#endif
  Connection made = connect_loopback();
  EXPECT_TRUE(connection_from_same_user(made.accepted));
}

TEST(ConnectionOwnerTest, AClientThatHasClosedItsEndIsUnknownAndRefused) {
  Connection made = connect_loopback();
  // The accepted end stays open, but no live client socket is left to name an owner; an unknown
  // owner has to count as a refusal.
  made.client.close();
  EXPECT_FALSE(connection_from_same_user(made.accepted));
}

TEST(ConnectionOwnerTest, AClientOfAnotherUserIsNot) {
  if (!testing::can_run_as_other_user()) GTEST_SKIP() << "needs root to become another user";
  auto listener = tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener) << listener.error();
  std::string address = "127.0.0.1:" + std::to_string(local_port(*listener).value());

  std::optional<std::string> answer;
  // The client runs on its own thread because it waits for a byte that this thread sends only
  // after checking the connection.
  std::thread other([&] {
    answer = testing::run_as_other_user([&] {
      auto client = tcp_connect(address);
      if (!client) return std::string("no connection");
      // Holds its end open until the server has looked.
      (void)set_receive_timeout(*client, std::chrono::seconds(30));
      char byte;
      (void)receive_some(*client, &byte, 1);
      return std::string("held");
    });
  });
  // Stays empty if no connection arrives, so the final comparison with false also fails when the
  // check never ran.
  std::optional<bool> same;
  // The wait is limited, so a client that fails to connect cannot leave the test stuck in
  // tcp_accept.
  if (auto waiting = wait_readable(*listener, std::chrono::seconds(30)); waiting && *waiting) {
    if (auto accepted = tcp_accept(*listener)) {
      // Must come before send_all: the byte ends the client's wait, after which its socket closes
      // and its owner can no longer be found.
      same = connection_from_same_user(*accepted);
      (void)send_all(*accepted, "x");
    }
  }
  // Joined before answer is read, since the other thread writes it.
  other.join();
  EXPECT_EQ(answer, "held");
  EXPECT_EQ(same, false);
}

}  // namespace
}  // namespace zelvoro::platform
