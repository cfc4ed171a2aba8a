// Clients that misbehave at the socket level: none of them may hold up another client, and
// each is bounded in what it can hold of the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/socket.h"
#include "core/webui/webui_server.h"
#include "core/webui/webui_test_support.h"

namespace zelvoro {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::found;
using testing::kAppJs;
using testing::kHtml;
using testing::kIndex;
using testing::kJs;
using testing::read_until_closed;
using testing::round_trip;
using webui::ConnectionEnd;

const std::string kAppRequest = "GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Bytes that differ from position to position, so that a piece sent twice or skipped shows.
std::string patterned_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 7 + k / 251) & 0xFF);
  return bytes;
}

platform::Socket connect_to(std::uint16_t port) {
  auto client = platform::tcp_connect(address(port));
  EXPECT_TRUE(client) << client.error();
  return client ? std::move(*client) : platform::Socket();
}

// The peer closed the connection: a read ends (or fails, after a reset) rather than waiting.
bool closed_by_server(const platform::Socket& client) { return read_until_closed(client).empty(); }

class WebUiFaultTest : public testing::WebUiFolder {
 protected:
  std::uint16_t start_with(webui::ServeLimits limits) {
    server_.set_limits(limits, record_.observer());
    return start_server();
  }

  testing::ServeRecord record_;
};

TEST_F(WebUiFaultTest, ABigFileIsStreamedWholeInPieces) {
  std::string big = patterned_bytes(3 * 1024 * 1024 + 17);
  testing::write_file(webui_ / "big.bin", big);
  webui::ServeLimits limits;
  limits.piece_bytes = 4096;
  std::uint16_t port = start_with(limits);

  std::string answer = round_trip(port, "GET /big.bin HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(answer == found("application/octet-stream", big))
      << answer.size() << " bytes instead of " << found("application/octet-stream", big).size();
}

TEST_F(WebUiFaultTest, AReaderThatStopsReadingABigFileHoldsUpNobodyAndIsDroppedAtTheStall) {
  // Larger than what the two sockets' buffers take in before the sender has to wait.
  constexpr std::size_t kSize = 32 * 1024 * 1024;
  testing::write_file(webui_ / "big.bin", patterned_bytes(kSize));
  webui::ServeLimits limits;
  limits.send_stall = 500ms;
  std::uint16_t port = start_with(limits);

  platform::Socket stalled = connect_to(port);
  ASSERT_TRUE(platform::send_all(stalled, "GET /big.bin HTTP/1.1\r\n\r\n"));
  // Served one after another, this request would wait until the first client read it all.
  EXPECT_EQ(round_trip(port, kAppRequest), found(kJs, kAppJs));

  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kSendStalled));
  // What the stalled client finds when it reads at last: part of the file, then the end.
  std::string partial = read_until_closed(stalled);
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), kSize);
}

TEST_F(WebUiFaultTest, AFileThatShrinksWhileItIsSentEndsTheAnswerShort) {
  constexpr std::size_t kSize = 32 * 1024 * 1024;
  std::string big = patterned_bytes(kSize);
  testing::write_file(webui_ / "big.bin", big);
  std::uint16_t port = start_with({});

  platform::Socket client = connect_to(port);
  ASSERT_TRUE(platform::send_all(client, "GET /big.bin HTTP/1.1\r\n\r\n"));
  // The answer has begun, so the file is open; the sockets' buffers hold far less than it.
  ASSERT_TRUE(platform::set_receive_timeout(client, 20s));
  char first[1024];
  auto got = platform::receive_some(client, first, sizeof first);
  ASSERT_TRUE(got && *got > 0);
  std::filesystem::resize_file(webui_ / "big.bin", 1024 * 1024);

  std::string answer = std::string(first, *got) + read_until_closed(client);
  std::string whole = found("application/octet-stream", big);
  EXPECT_LT(answer.size(), whole.size());
  // What the file still holds comes byte for byte. Beyond it, bytes already queued may show the
  // file as it is now: the socket sends from the file's cache, not from a copy.
  std::size_t kept = whole.size() - big.size() + 1024 * 1024;
  EXPECT_TRUE(answer.substr(0, kept) == whole.substr(0, std::min(kept, answer.size())));
  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kAbandoned));
  EXPECT_EQ(round_trip(port, kAppRequest), found(kJs, kAppJs));
}

// Each leaves at another point of a big file; on Linux a write after a reset raises SIGPIPE,
// which would end the program unless the serving thread keeps it away.
TEST_F(WebUiFaultTest, ClientsThatLeaveInTheMiddleOfABigFileLeaveTheServerServing) {
  testing::write_file(webui_ / "big.bin", patterned_bytes(32 * 1024 * 1024));
  std::uint16_t port = start_with({});

  for (std::size_t leave_after : {0, 1, 64 * 1024, 1024 * 1024}) {
    platform::Socket client = connect_to(port);
    ASSERT_TRUE(platform::send_all(client, "GET /big.bin HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(platform::set_receive_timeout(client, 20s));
    std::vector<char> buffer(64 * 1024);
    std::size_t read = 0;
    while (read < leave_after) {
      auto got = platform::receive_some(client, buffer.data(),
                                        std::min(buffer.size(), leave_after - read));
      ASSERT_TRUE(got && *got > 0);
      read += *got;
    }
    // Closed with the rest unread: the connection is reset.
  }
  ASSERT_TRUE(record_.wait_until(
      [](const auto& counts) { return counts.of(ConnectionEnd::kAbandoned) >= 4; }));
  EXPECT_EQ(round_trip(port, kAppRequest), found(kJs, kAppJs));
}

TEST_F(WebUiFaultTest, SilentClientsCostTheOthersNothing) {
  std::uint16_t port = start_with({});
  std::vector<platform::Socket> silent;
  for (int k = 0; k < 100; ++k) silent.push_back(connect_to(port));
  ASSERT_TRUE(record_.wait_until([](const auto& counts) { return counts.accepted >= 100; }));

  // With the default limits none of them is dropped, and a good client is answered at once.
  EXPECT_EQ(round_trip(port, kAppRequest), found(kJs, kAppJs));
  EXPECT_EQ(record_.counts().of(ConnectionEnd::kEvicted), 0u);
  EXPECT_EQ(record_.counts().of(ConnectionEnd::kHeadTimedOut), 0u);
}

TEST_F(WebUiFaultTest, ARequestSentOneByteAtATimeIsAnsweredOnlyOnceWhole) {
  std::uint16_t port = start_with({});
  platform::Socket client = connect_to(port);
  for (char c : kAppRequest) {
    ASSERT_TRUE(platform::send_all(client, std::string_view(&c, 1)));
    // Gaps between the bytes make each one arrive on its own.
    std::this_thread::sleep_for(2ms);
  }
  // Answered from its first byte alone, "G" would have fetched index.html.
  EXPECT_EQ(read_until_closed(client), found(kJs, kAppJs));
}

TEST_F(WebUiFaultTest, ARequestEndedByTheClientWithoutABlankLineIsAnswered) {
  std::uint16_t port = start_with({});
  platform::Socket client = connect_to(port);
  ASSERT_TRUE(platform::send_all(client, "GET /assets/app.js HTTP/1.0"));
  ASSERT_TRUE(testing::shutdown_send(client));
  EXPECT_EQ(read_until_closed(client), found(kJs, kAppJs));
}

TEST_F(WebUiFaultTest, TooManyClientsAtOnceMakeTheLeastActiveGiveWay) {
  webui::ServeLimits limits;
  limits.max_connections = 4;
  std::uint16_t port = start_with(limits);
  std::vector<platform::Socket> silent;
  for (int k = 0; k < 10; ++k) {
    silent.push_back(connect_to(port));
    // One at a time, so that the order of arrival is the order of connecting.
    ASSERT_TRUE(record_.wait_until(
        [k](const auto& counts) { return counts.accepted >= static_cast<std::size_t>(k) + 1; }));
  }

  EXPECT_EQ(round_trip(port, kAppRequest), found(kJs, kAppJs));
  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kAnswered));
  auto counts = record_.counts();
  EXPECT_LE(counts.most_open, 4u);
  EXPECT_EQ(counts.of(ConnectionEnd::kEvicted), 7u);
  // The oldest silent clients gave way, without an answer; the three newest are still open.
  for (int k = 0; k < 7; ++k) EXPECT_TRUE(closed_by_server(silent[k])) << k;
  EXPECT_EQ(record_.counts().open(), 3u);
}

TEST_F(WebUiFaultTest, AHeadThatStopsBeforeItsBlankLineIsDroppedAtTheDeadline) {
  webui::ServeLimits limits;
  limits.head_deadline = 300ms;
  std::uint16_t port = start_with(limits);
  platform::Socket client = connect_to(port);
  ASSERT_TRUE(platform::send_all(client, "GET /assets/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n"));

  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kHeadTimedOut));
  EXPECT_TRUE(closed_by_server(client));
}

TEST_F(WebUiFaultTest, AClientThatKeepsSendingItsHeadIsStillDroppedAtTheDeadline) {
  webui::ServeLimits limits;
  limits.head_deadline = 300ms;
  std::uint16_t port = start_with(limits);
  platform::Socket client = connect_to(port);
  ASSERT_TRUE(platform::send_all(client, "GET / HTTP/1.1\r\nX-Endless: "));

  // A byte every few milliseconds keeps the connection busy but never ends the head; the
  // deadline counts from the connection, not from the last byte.
  bool dropped = false;
  for (int k = 0; k < 20000 && !dropped; ++k) {
    dropped =
        !platform::send_all(client, "a") || record_.counts().of(ConnectionEnd::kHeadTimedOut) > 0;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kHeadTimedOut));
  EXPECT_TRUE(closed_by_server(client));
}

TEST_F(WebUiFaultTest, AHeadBeyondTheSizeLimitIsAnsweredFromItsStart) {
  webui::ServeLimits limits;
  limits.max_head_bytes = 1024;
  std::uint16_t port = start_with(limits);
  std::string endless = "GET /assets/app.js HTTP/1.1\r\nX-Long: " + std::string(4096, 'a');
  platform::Socket client = connect_to(port);
  ASSERT_TRUE(platform::send_all(client, endless));
  EXPECT_EQ(read_until_closed(client), found(kJs, kAppJs));
}

TEST_F(WebUiFaultTest, AClientThatLeavesBeforeItsAnswerIsForgotten) {
  std::uint16_t port = start_with({});
  { platform::Socket vanishing = connect_to(port); }
  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kAbandoned));
  EXPECT_EQ(round_trip(port, kAppRequest), found(kJs, kAppJs));
  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kAnswered));
  EXPECT_EQ(record_.counts().open(), 0u);
}

TEST_F(WebUiFaultTest, StopClosesEveryConnectionAndFreesThePortForTheNextStart) {
  std::uint16_t port = start_with({});
  platform::Socket silent = connect_to(port);
  ASSERT_TRUE(record_.wait_until([](const auto& counts) { return counts.accepted >= 1; }));

  server_.stop();
  EXPECT_FALSE(server_.running());
  EXPECT_EQ(record_.counts().of(ConnectionEnd::kStopped), 1u);
  EXPECT_TRUE(closed_by_server(silent));

  auto again = server_.start(port);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(round_trip(port, "GET / HTTP/1.1\r\n\r\n"), found(kHtml, kIndex));
}

TEST_F(WebUiFaultTest, AnIdleServerDoesNotWake) {
  std::uint16_t port = start_with({});
  EXPECT_EQ(round_trip(port, kAppRequest), found(kJs, kAppJs));
  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kAnswered));
  std::size_t wakes = record_.counts().wakes;

  // Nothing can be waited for here but time: a loop that polls (formerly every 100 ms) wakes
  // a few times meanwhile, one that blocks never does.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(record_.counts().wakes, wakes);
}

}  // namespace
}  // namespace zelvoro
