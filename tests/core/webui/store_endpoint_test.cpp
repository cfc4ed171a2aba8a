// The conversation store's paths over a real socket: a body that arrives in pieces, a large
// one, a refused one, one cut short, one that stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/platform/socket.h"
#include "core/webui/store_requests.h"
#include "core/webui/webui_server.h"
#include "core/webui/webui_test_support.h"

namespace zelvoro {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::read_until_closed;
using testing::round_trip;
using webui::ConnectionEnd;

// Must be the token the server is given in start_with, since put and get send it by default.
const std::string kToken(64, 'a');

// Builds the head only. length is what the head claims, which lets a test send fewer body bytes
// than announced, or none.
std::string put(std::uint16_t port, const std::string& id, std::size_t length,
                const std::string& token = kToken) {
  return "PUT /.zelvoro/conversations/" + id +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Zelvoro-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

std::string get(std::uint16_t port, const std::string& id) {
  return "GET /.zelvoro/conversations/" + id +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Zelvoro-Token: " + kToken +
         "\r\n\r\n";
}

// The JSON around the content adds 43 bytes, so document_of(1000) is 1043 bytes long. Tests
// announce body.size(), not the number passed in here.
std::string document_of(std::size_t content_bytes) {
  return R"({"title":"big","messages":[{"content":")" + std::string(content_bytes, 'x') + R"("}]})";
}

// Runs a real server on the folder that WebUiFolder provides, with a conversation store below
// root_. The tests talk to it through sockets and look at the files and at record_ to learn what
// the server did with a connection.
class StoreEndpointTest : public testing::WebUiFolder {
 protected:
  // The store and the limits are set before start_server, so the first connection already meets
  // them. A test calls this once and uses the returned port for everything else.
  std::uint16_t start_with(webui::ServeLimits limits = {}) {
    store_ = std::make_shared<ConversationStore>(root_ / "conversations", root_ / "presets.json");
    server_.set_store({store_, kToken});
    server_.set_limits(limits, record_.observer());
    return start_server();
  }

  // On failure the expectation is recorded and an empty socket is returned, so the test goes on
  // and fails at its first send.
  platform::Socket connect_to(std::uint16_t port) {
    auto client = platform::tcp_connect(address(port));
    EXPECT_TRUE(client) << client.error();
    return client ? std::move(*client) : platform::Socket();
  }

  // Looks at the disk and not through the store, so a file left behind by a refused request would
  // be seen. The file is named after the id with ".json" added.
  bool stored(const std::string& id) {
    return std::filesystem::exists(root_ / "conversations" / (id + ".json"));
  }

  std::shared_ptr<ConversationStore> store_;
  // The server reports through its observer how each connection ended. Waiting on this record
  // replaces sleeping in the tests where the client gets no answer.
  testing::ServeRecord record_;
};

TEST_F(StoreEndpointTest, ABodyInManyPiecesIsStoredWholeAndReadBack) {
  std::uint16_t port = start_with();
  std::string body = document_of(100'000);
  platform::Socket client = connect_to(port);
  // The head and the body's start in one piece, the rest in small ones.
  std::string request = put(port, "pieces", body.size()) + body;
  // The first piece ends 10 bytes into the body, so the server has to carry over body bytes that
  // arrived together with the head.
  std::size_t first = put(port, "pieces", body.size()).size() + 10;
  ASSERT_TRUE(platform::send_all(client, request.substr(0, first)));
  // The remaining 100,033 bytes go out in 25 pieces; substr shortens the last one by itself.
  for (std::size_t at = first; at < request.size(); at += 4096) {
    ASSERT_TRUE(platform::send_all(client, request.substr(at, 4096)));
  }
  std::string answer = read_until_closed(client);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 204 No Content\r\n")) << answer;

  // Read back over a second connection, since the server closed the first after its answer.
  std::string read = round_trip(port, get(port, "pieces"));
  EXPECT_TRUE(read.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(read.ends_with("\r\n\r\n" + body));
}

TEST_F(StoreEndpointTest, AConversationNearTheLimitGoesThrough) {
  std::uint16_t port = start_with();
  // With the 43 bytes around the content this stays below the 32 MiB at which the store refuses a
  // body.
  std::string body = document_of(30 * 1024 * 1024);
  // Checked, written and flushed before the answer: slow under a sanitiser on a busy machine.
  std::string answer =
      round_trip(port, put(port, "large", body.size()) + body, std::chrono::seconds(180));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 204 No Content\r\n")) << answer.substr(0, 200);
  auto read = store_->read("large");
  // Two checks for two layers: the read itself succeeded, and it found a conversation.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->size(), body.size());
}

TEST_F(StoreEndpointTest, AForeignRequestIsAnsweredWholeAfterItsBodyAndStoresNothing) {
  std::uint16_t port = start_with();
  std::string body = document_of(200'000);
  // The token has the right length and the wrong value. The body is sent in full although the
  // request is refused: closing with unread bytes could reset the connection and lose the answer
  // on its way to the client.
  std::string answer =
      round_trip(port, put(port, "foreign", body.size(), std::string(64, 'b')) + body);
  EXPECT_EQ(answer,
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 13\r\nConnection: close\r\n\r\n"
            "403 Forbidden");
  EXPECT_FALSE(stored("foreign"));
}

TEST_F(StoreEndpointTest, ATooLargeBodyIsRefusedAtOnceWithoutBeingRead) {
  std::uint16_t port = start_with();
  platform::Socket client = connect_to(port);
  // Only the head: the answer must not wait for 40 MiB that never come.
  ASSERT_TRUE(platform::send_all(client, put(port, "huge", 40 * 1024 * 1024)));
  // Returns only once the server has closed, so it also shows that the refusal does not leave the
  // connection waiting for the body.
  std::string answer = read_until_closed(client);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 Content Too Large\r\n")) << answer;
  EXPECT_FALSE(stored("huge"));
}

TEST_F(StoreEndpointTest, ABodyCutShortStoresNothing) {
  std::uint16_t port = start_with();
  std::string body = document_of(1000);
  {
    platform::Socket client = connect_to(port);
    ASSERT_TRUE(platform::send_all(client, put(port, "cut", body.size()) + body.substr(0, 500)));
    // Closes only the sending side: the server sees the end of the body 543 bytes early, while the
    // client can still read and confirm that no answer comes.
    ASSERT_TRUE(testing::shutdown_send(client));
    EXPECT_EQ(read_until_closed(client), "");
  }
  // The end is reported from the server's side, so the test waits for it before looking at the
  // folder; otherwise a late write could go unnoticed.
  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kAbandoned));
  EXPECT_FALSE(stored("cut"));
}

TEST_F(StoreEndpointTest, ABodyThatStallsIsDroppedAtTheDeadlineAndStoresNothing) {
  webui::ServeLimits limits;
  // Shortened to keep the test quick. The name speaks of the head, but the deadline also runs
  // while the body is awaited.
  limits.head_deadline = 300ms;
  std::uint16_t port = start_with(limits);
  std::string body = document_of(1000);
  platform::Socket client = connect_to(port);
  // The socket stays open and silent with 1033 bytes still owed, so only the deadline can end this
  // connection.
  ASSERT_TRUE(platform::send_all(client, put(port, "stalled", body.size()) + body.substr(0, 10)));
  ASSERT_TRUE(record_.wait_for_end(ConnectionEnd::kHeadTimedOut));
  EXPECT_EQ(read_until_closed(client), "");
  EXPECT_FALSE(stored("stalled"));
}

}  // namespace
}  // namespace zelvoro
