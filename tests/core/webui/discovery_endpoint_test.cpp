// The discovery path over a real socket: who may read it, with which methods, and what it
// shadows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/webui/discovery.h"
#include "core/webui/webui_server.h"
#include "core/webui/webui_test_support.h"
#include "support/other_user.h"

namespace zelvoro {
namespace {

using testing::round_trip;

// The fields are filled by position, so reordering the struct's members would change their meaning
// here. The values must stay in step with kRunningBody.
const webui::ServerDiscovery kRunning{"running",    "http://127.0.0.1:58088",
                                      "secret-key", "tiny-random-llama.gguf",
                                      0.1,          0.7,
                                      1.05,         false,
                                      std::nullopt};
// The adjacent raw literals join into one line. The answer is compared as text, so member order,
// spacing and number format all count: 0.1 must not come out with more digits.
const std::string kRunningBody =
    R"({"status":"running","api_base":"http://127.0.0.1:58088","api_key":"secret-key",)"
    R"("model":"tiny-random-llama.gguf","temperature":0.1,"top_p":0.7,"repeat_penalty":1.05,)"
    R"("serve_mode":"single","vision":false,"store":false})";

// Content-Length is counted from the body even when the body is left out, because a HEAD answer
// carries the same headers as the matching GET.
std::string discovery_answer(const std::string& body, bool with_body = true) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: "
         "close\r\n\r\n" +
         (with_body ? body : "");
}

// The lengths are written by hand and count the text after the blank line: "403 Forbidden" is 13
// bytes, and "405 Method Not Allowed" below is 22. Changing a text means changing its length too.
const std::string kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 13\r\nConnection: close\r\n\r\n403 Forbidden";
const std::string kMethodNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 22\r\n"
    "Connection: close\r\n\r\n405 Method Not Allowed";

// Puts two files of the user's own into the private folder before each test, so that a request
// falling through to ordinary file serving would show their content.
class DiscoveryEndpoint : public testing::WebUiFolder {
 protected:
  void SetUp() override {
    testing::WebUiFolder::SetUp();
    // The user's own file of that name is shadowed: it must never come out.
    testing::write_file(webui_ / ".zelvoro" / "server.json", "{\"users\":\"own\"}");
    // No route answers for this neighbour, so only the rule that hides the whole folder keeps it
    // from being served.
    testing::write_file(webui_ / ".zelvoro" / "other.json", "{\"other\":1}");
  }

  // The provider is set before the server starts, so the first request already finds it. The port
  // is kept because both request() and the Host lines need it.
  std::uint16_t start_with_provider() {
    server_.set_discovery_provider([] { return kRunning; });
    port_ = start_server();
    return port_;
  }

  // The host line brings its own line ending. An empty string therefore sends no Host header at
  // all, and a string with two lines sends two.
  std::string request(const std::string& line, const std::string& host_line) {
    return round_trip(port_, line + "\r\n" + host_line + "Accept: */*\r\n\r\n");
  }

  std::uint16_t port_ = 0;
};

// One request and the complete answer expected for it, headers included.
struct EndpointCase {
  const char* label;
  std::string request_line;
  // "{port}" stands for the server's port.
  std::string host_line;
  std::string answer;
};

void PrintTo(const EndpointCase& row, std::ostream* out) { *out << row.label; }

class DiscoveryEndpointTest : public DiscoveryEndpoint,
                              public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(DiscoveryEndpointTest, AnswersByteForByte) {
  start_with_provider();
  std::string host_line = GetParam().host_line;
  // The port is known only once the server runs, so the table holds a placeholder, and its six
  // characters are replaced here. Rows without it, such as the one with port 1, go out unchanged.
  if (auto at = host_line.find("{port}"); at != std::string::npos) {
    host_line.replace(at, 6, std::to_string(port_));
  }
  EXPECT_EQ(request(GetParam().request_line, host_line), GetParam().answer);
}

// The rows also fix the order of the checks. A foreign host gets 403 even with POST, so the host
// is checked before the method, and even for the neighbour file, so it is checked before the path
// is found missing. Doubled slashes, dot components and a query still reach the same route.
INSTANTIATE_TEST_SUITE_P(
    Requests, DiscoveryEndpointTest,
    ::testing::Values(
        EndpointCase{"get_by_address", "GET /.zelvoro/server.json HTTP/1.1",
                     "Host: 127.0.0.1:{port}\r\n", discovery_answer(kRunningBody)},
        EndpointCase{"get_by_localhost", "GET /.zelvoro/server.json HTTP/1.1",
                     "Host: localhost:{port}\r\n", discovery_answer(kRunningBody)},
        EndpointCase{"get_with_query", "GET /.zelvoro/server.json?now=1 HTTP/1.1",
                     "Host: localhost:{port}\r\n", discovery_answer(kRunningBody)},
        EndpointCase{"head_without_body", "HEAD /.zelvoro/server.json HTTP/1.1",
                     "Host: 127.0.0.1:{port}\r\n", discovery_answer(kRunningBody, false)},
        EndpointCase{"post", "POST /.zelvoro/server.json HTTP/1.1", "Host: 127.0.0.1:{port}\r\n",
                     kMethodNotAllowed},
        EndpointCase{"put", "PUT /.zelvoro/server.json HTTP/1.1", "Host: 127.0.0.1:{port}\r\n",
                     kMethodNotAllowed},
        EndpointCase{"options_preflight", "OPTIONS /.zelvoro/server.json HTTP/1.1",
                     "Host: 127.0.0.1:{port}\r\n", kMethodNotAllowed},
        EndpointCase{"rebinding_name", "GET /.zelvoro/server.json HTTP/1.1",
                     "Host: attacker.example:{port}\r\n", kForbidden},
        EndpointCase{"rebinding_name_post", "POST /.zelvoro/server.json HTTP/1.1",
                     "Host: attacker.example:{port}\r\n", kForbidden},
        EndpointCase{"other_port", "GET /.zelvoro/server.json HTTP/1.1", "Host: 127.0.0.1:1\r\n",
                     kForbidden},
        EndpointCase{"no_host", "GET /.zelvoro/server.json HTTP/1.1", "", kForbidden},
        EndpointCase{"http_1_0_without_host", "GET /.zelvoro/server.json HTTP/1.0", "", kForbidden},
        EndpointCase{"two_hosts", "GET /.zelvoro/server.json HTTP/1.1",
                     "Host: 127.0.0.1:{port}\r\nHost: attacker.example\r\n", kForbidden},
        // The user's own files under the private folder are never served, whatever the
        // spelling: the path is read in the one form both the routes and the files use.
        EndpointCase{"neighbour_file_is_private_too", "GET /.zelvoro/other.json HTTP/1.1",
                     "Host: 127.0.0.1:{port}\r\n", testing::kNotFound},
        EndpointCase{"neighbour_file_under_a_foreign_host", "POST /.zelvoro/other.json HTTP/1.1",
                     "Host: attacker.example\r\n", kForbidden},
        EndpointCase{"double_slash", "GET /.zelvoro//server.json HTTP/1.1",
                     "Host: 127.0.0.1:{port}\r\n", discovery_answer(kRunningBody)},
        EndpointCase{"dot_component", "GET /.zelvoro/./server.json HTTP/1.1",
                     "Host: 127.0.0.1:{port}\r\n", discovery_answer(kRunningBody)},
        EndpointCase{"leading_dot_component", "GET /./.zelvoro/server.json HTTP/1.1",
                     "Host: 127.0.0.1:{port}\r\n", discovery_answer(kRunningBody)},
        EndpointCase{"other_spelling_under_a_foreign_host", "GET /./.zelvoro//server.json HTTP/1.1",
                     "Host: attacker.example:{port}\r\n", kForbidden}),
    [](const auto& info) { return std::string(info.param.label); });

// A missing provider must not open the way to the file on disk: the answer is the plain not-found
// one and not the user's JSON.
TEST_F(DiscoveryEndpoint, WithoutAProviderThePathIsNotFoundAndTheUsersFileStaysShadowed) {
  port_ = start_server();
  EXPECT_EQ(request("GET /.zelvoro/server.json HTTP/1.1",
                    "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"),
            testing::kNotFound);
}

// The provider reports starting on its first call and running after that, so an answer cached from
// the first request would fail the second check.
TEST_F(DiscoveryEndpoint, EachRequestAsksTheProviderAfresh) {
  int calls = 0;
  server_.set_discovery_provider([&calls] {
    webui::ServerDiscovery discovery = kRunning;
    discovery.status = ++calls == 1 ? "starting" : "running";
    // Without a key, the api_key member must be missing from the JSON altogether, which the last
    // check looks for.
    discovery.api_key.reset();
    return discovery;
  });
  port_ = start_server();
  std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  EXPECT_NE(request("GET /.zelvoro/server.json HTTP/1.1", host).find("\"status\":\"starting\""),
            std::string::npos);
  std::string second = request("GET /.zelvoro/server.json HTTP/1.1", host);
  EXPECT_NE(second.find("\"status\":\"running\""), std::string::npos) << second;
  EXPECT_EQ(second.find("api_key"), std::string::npos) << second;
  // The provider refers to the local counter, while the server belongs to the fixture and outlives
  // this function. Stopping it here keeps a late call from touching a counter that is gone.
  server_.stop();
}

// Loopback is no boundary between the users of a machine: another user's program gets neither
// the key nor any other private path, the user's own programs get both, and the folder's files
// stay open to every local client as before.
TEST_F(DiscoveryEndpoint, PrivatePathsAnswerOnlyTheUserWhoRunsZelvoro) {
  if (!testing::can_run_as_other_user()) GTEST_SKIP() << "needs root to become another user";
  start_with_provider();
  std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::vector<std::string> lines = {"GET /.zelvoro/server.json HTTP/1.1",
                                          "GET /.zelvoro/conversations HTTP/1.1",
                                          "GET /index.html HTTP/1.1"};
  std::string address = testing::address(port_);
  // Runs the requests as the other user and hands back one status line per request. A failed
  // connection or send returns early with a different text, so it shows up as a mismatch in the
  // comparison below.
  auto theirs = testing::run_as_other_user([&] {
    std::string first_lines;
    for (const auto& line : lines) {
      auto client = platform::tcp_connect(address);
      if (!client) return std::string("no connection");
      (void)platform::set_receive_timeout(*client, std::chrono::seconds(20));
      if (!platform::send_all(*client, line + "\r\n" + host + "\r\n")) return std::string("");
      std::string answer;
      char buffer[4096];
      // The server closes the connection after its answer, so zero bytes marks the end. An error,
      // including the receive timeout, ends the loop too, so a silent server cannot hang the test.
      for (;;) {
        auto got = platform::receive_some(*client, buffer, sizeof buffer);
        if (!got || *got == 0) break;
        answer.append(buffer, *got);
      }
      first_lines += answer.substr(0, answer.find("\r\n")) + "\n";
    }
    return first_lines;
  });
  EXPECT_EQ(theirs, "HTTP/1.1 403 Forbidden\nHTTP/1.1 403 Forbidden\nHTTP/1.1 200 OK\n");
  // The same two private requests from the user's own process give 200 and a plain not-found. This
  // shows that the 403 answers above came from the user check and not from the paths themselves.
  EXPECT_EQ(request(lines[0], host), discovery_answer(kRunningBody));
  EXPECT_EQ(request(lines[1], host), testing::kNotFound);
}

}  // namespace
}  // namespace zelvoro
