/*
 * Runs the client against a loopback server whose handler plays each answer, whole, slow or
 * broken. The client's perform passes the head and then the body to an HttpReceiver and returns an
 * outcome that names the kind of failure; the Collector here records what was passed on and lets a
 * test step in. Where order matters, client and server meet through the server's named counters:
 * count on one side releases wait_for on the other. Tests then compare the outcome, the collected
 * data and often the requests the server saw.
 */
#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http_server.h"
#include "support/wine.h"

namespace zelvoro::net {
namespace {

using testing::LoopbackExchange;
using testing::LoopbackHttpServer;
using testing::LoopbackRequest;
using Clock = std::chrono::steady_clock;

// Wine's WinHTTP, unlike the system's, waits for a final answer after an interim one until the
// stall limit, never finishes a chunked body whose sender waits for each piece to be taken
// (seen here: the transfer outlasted its stall limit by minutes), and takes a connection closed
// inside the head or before a chunked body's last chunk for a whole answer. The downloads do not
// rest on any of these: the hub sends files with their length, and a file is checked against its
// size and hash. Those cases are Windows' to prove. And there a request closed while it waits
// for data tells its closing only when the bounded wait for that (5 s) has run out.
bool wine_differs() {
#ifdef _WIN32
  return testing::running_under_wine();
#else
  return false;
#endif
}

// Keeps what arrives; the hooks let a test act at the moment a head or a piece arrives.
struct Collector : HttpReceiver {
  // Stays empty until on_head runs, so a test can tell that no answer was passed on.
  std::optional<HttpHead> head;
  std::string body;
  // Keeps the borders between deliveries, which body loses by joining them.
  std::vector<std::string> pieces;
  bool body_before_head = false;
  // An unset hook lets the transfer go on. A hook that returns false makes the receiver stop it.
  std::function<bool(const HttpHead&)> when_head;
  std::function<bool(std::string_view)> when_body;

  bool on_head(const HttpHead& received) override {
    // Stored before the hook runs. A second head would overwrite the first, so a test that cares
    // how many arrive has to count them in when_head.
    head = received;
    return when_head ? when_head(received) : true;
  }
  bool on_body(std::string_view bytes) override {
    // Once set, the flag stays set, so a head that comes late cannot hide the wrong order.
    if (!head) body_before_head = true;
    body.append(bytes);
    // Makes a copy, because the view need not stay valid after this call returns.
    pieces.emplace_back(bytes);
    return when_body ? when_body(bytes) : true;
  }
};

HttpRequest get(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

// GoogleTest builds a new fixture for each test, so tests do not share a client. Tests that loop
// over cases do reuse it, which also shows that a failed transfer leaves it fit for the next one.
class HttpClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpClient> client = make_http_client();
};

TEST_F(HttpClientTest, DeliversStatusHeadersAndBody) {
  LoopbackHttpServer server([](const LoopbackRequest& request, LoopbackExchange& exchange) {
    // The target is echoed, so the body also proves that path and query reached the server
    // unchanged.
    exchange.reply(200, "hello from " + request.target,
                   {{"X-Linked-Etag", "\"abc\""}, {"Content-Type", "text/plain"}});
  });
  ASSERT_TRUE(server.listening());
  Collector collector;
  auto outcome = client->perform(get(server.url("/a/b?c=d")), collector);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  ASSERT_TRUE(collector.head);
  EXPECT_EQ(collector.head->status, 200);
  // The lookup ignores case: the server sent X-Linked-Etag, and the name is asked for here in
  // small letters.
  EXPECT_EQ(collector.head->header("x-linked-etag"), "\"abc\"");
  EXPECT_EQ(collector.head->header("CONTENT-TYPE"), "text/plain");
  EXPECT_FALSE(collector.head->header("Location"));
  EXPECT_EQ(collector.body, "hello from /a/b?c=d");
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
  LoopbackHttpServer server([](const LoopbackRequest& request, LoopbackExchange& exchange) {
    // Method, one header and the body come back in a single line, so one comparison on the
    // client's side covers all three.
    exchange.reply(200, request.method + "|" + request.header("Authorization").value_or("-") + "|" +
                            request.body);
  });
  HttpRequest request = get(server.url("/api"));
  request.method = "POST";
  request.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}};
  request.body = std::string(100000, 'x');
  Collector collector;
  auto outcome = client->perform(request, collector);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  // The echo has to hold all 100000 bytes, so a part that was lost or sent twice would show here.
  EXPECT_EQ(collector.body, "POST|Bearer secret|" + request.body);
  EXPECT_EQ(server.requests().at(0).header("Content-Type"), "application/json");
}

TEST_F(HttpClientTest, HeadRequestEndsAfterTheHead) {
  LoopbackHttpServer server([](const LoopbackRequest& request, LoopbackExchange& exchange) {
    // A HEAD answer names the length of a body it does not send.
    exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n");
    // Should the client send another method, the body goes out and the check for an empty one
    // fails. For a real HEAD nothing follows, and a client that waited for the 5000 bytes could
    // not end well.
    if (request.method != "HEAD") exchange.send(std::string(5000, 'b'));
  });
  HttpRequest request = get(server.url("/file"));
  request.method = "HEAD";
  Collector collector;
  auto outcome = client->perform(request, collector);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(collector.head->header("Content-Length"), "5000");
  EXPECT_EQ(collector.body, "");
  EXPECT_EQ(server.requests().at(0).method, "HEAD");
}

TEST_F(HttpClientTest, HandsOverTheHeadBeforeAnyBodyExists) {
  LoopbackHttpServer server([](const LoopbackRequest&, LoopbackExchange& exchange) {
    exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
    // The body is written only once the client has passed the head on.
    if (exchange.server().wait_for("head seen")) exchange.send("body");
  });
  Collector collector;
  collector.when_head = [&](const HttpHead&) {
    // Releases the handler, which holds the body back until now. A client that kept the head until
    // the body came would leave both sides waiting, and the body would not be sent.
    server.count("head seen");
    return true;
  };
  auto outcome = client->perform(get(server.url()), collector);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_FALSE(collector.body_before_head);
  EXPECT_EQ(collector.body, "body");
}

TEST_F(HttpClientTest, StreamsTheBodyAsItArrives) {
  if (wine_differs()) GTEST_SKIP() << "Wine's WinHTTP does not hand each chunk over as it comes";
  LoopbackHttpServer server([](const LoopbackRequest&, LoopbackExchange& exchange) {
    exchange.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Each piece is sent only after the client has handed the previous one over: a client that
    // kept the body until its end would wait here for ever.
    for (int piece = 1; piece <= 3; ++piece) {
      // One chunk: its length in hex, then its five bytes, each closed by a line break.
      exchange.send("5\r\npiece\r\n");
      // Waits until the counter has reached this piece's number, so the second chunk needs one
      // delivery and the third needs two.
      if (!exchange.server().wait_for("piece", piece)) return;
    }
    // The chunk of length zero ends the body; without it the transfer would count as cut short.
    exchange.send("0\r\n\r\n");
  });
  Collector collector;
  collector.when_body = [&](std::string_view) {
    server.count("piece");
    return true;
  };
  auto outcome = client->perform(get(server.url()), collector);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(collector.body, "piecepiecepiece");
  // Exactly three, since no two chunks were ever under way together and could not be joined.
  EXPECT_EQ(collector.pieces.size(), 3u);
}

TEST_F(HttpClientTest, FollowsNoRedirect) {
  LoopbackHttpServer server([](const LoopbackRequest& request, LoopbackExchange& exchange) {
    if (request.target == "/moved") {
      // A redirect is handed over like any other answer, with its Location header, and perform
      // still ends well. Following it is left to the caller.
      exchange.reply(302, "", {{"Location", "/elsewhere"}});
    } else {
      exchange.reply(200, "should not be fetched");
    }
  });
  Collector collector;
  auto outcome = client->perform(get(server.url("/moved")), collector);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(collector.head->status, 302);
  EXPECT_EQ(collector.head->header("Location"), "/elsewhere");
  // The request count is what proves that /elsewhere was not fetched behind the caller's back.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/moved");
}

TEST_F(HttpClientTest, SkipsInterimAnswersBeforeTheFinalHead) {
  if (wine_differs()) GTEST_SKIP() << "Wine's WinHTTP does not end an interim answer";
  LoopbackHttpServer server([](const LoopbackRequest&, LoopbackExchange& exchange) {
    // An interim answer has a head of its own and no body; the final answer follows on the same
    // connection.
    exchange.send("HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n");
    exchange.reply(404, "none", {{"X-Final", "yes"}});
  });
  Collector collector;
  int heads = 0;
  collector.when_head = [&](const HttpHead&) {
    ++heads;
    return true;
  };
  auto outcome = client->perform(get(server.url()), collector);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(collector.head->status, 404);
  EXPECT_EQ(collector.head->header("X-Final"), "yes");
  // Link came with the interim head only, so finding it here would mean that the two heads were
  // mixed.
  EXPECT_FALSE(collector.head->header("Link"));
}

TEST_F(HttpClientTest, ReceiverStopsTheTransfer) {
  LoopbackHttpServer server([](const LoopbackRequest&, LoopbackExchange& exchange) {
    exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n");
    std::string piece(64 * 1024, 'z');
    // Ends when a send fails, as it does once the client has closed the connection, or when the
    // server is shutting down. Without the second condition a client that kept reading could hold
    // up the end of the test.
    while (!exchange.server().stopping() && exchange.send(piece)) {
    }
  });
  struct Case {
    const char* name;
    bool stop_at_head;
  };
  for (Case c : {Case{"at the head", true}, Case{"in the body", false}}) {
    SCOPED_TRACE(c.name);
    Collector collector;
    // The two hooks cover both cases: refusing the head must keep on_body from being called at
    // all, while refusing the first piece must keep a second from coming.
    collector.when_head = [&](const HttpHead&) { return !c.stop_at_head; };
    collector.when_body = [&](std::string_view) { return false; };
    auto outcome = client->perform(get(server.url()), collector);
    // A stop asked for by the receiver has its own failure kind, apart from a raised cancel flag
    // and from a broken connection.
    EXPECT_EQ(outcome.failure, HttpFailure::stopped) << outcome.error;
    EXPECT_EQ(collector.pieces.size(), c.stop_at_head ? 0u : 1u);
  }
}

TEST_F(HttpClientTest, BodyCutShortIsAConnectionFailure) {
  struct Case {
    const char* name;
    std::string bytes;
    // Marks the cases that are left out under Wine; the others run everywhere.
    bool wine_differs = false;
  };
  // Each answer breaks off at a different stage. The first promises 1000 bytes and sends 500, the
  // chunked one lacks its closing zero chunk, and the last ends in the middle of a header name.
  // None of them may pass for a complete answer.
  const std::vector<Case> cases = {
      {"fewer bytes than the length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'a')},
      {"chunked body without its last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true},
      {"closed before any answer", ""},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Len", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wine_differs && wine_differs()) continue;
    LoopbackHttpServer server([&](const LoopbackRequest&, LoopbackExchange& exchange) {
      exchange.send(c.bytes);
      // The close is what sets these cases apart from a stall: the client sees the end of the data
      // at once and need not wait for a timeout.
      exchange.close();
    });
    Collector collector;
    auto outcome = client->perform(get(server.url()), collector);
    EXPECT_EQ(outcome.failure, HttpFailure::connection) << outcome.error;
    EXPECT_FALSE(outcome.error.empty());
  }
}

TEST_F(HttpClientTest, NoListenerIsAConnectionFailure) {
  std::string url;
  {
    // Lives only inside this block. When it is gone, the address still names its port, but nobody
    // listens there any more.
    LoopbackHttpServer server([](const LoopbackRequest&, LoopbackExchange&) {});
    url = server.url();
  }
  Collector collector;
  auto outcome = client->perform(get(url), collector);
  EXPECT_EQ(outcome.failure, HttpFailure::connection) << outcome.error;
  EXPECT_FALSE(collector.head);
}

TEST_F(HttpClientTest, QuietConnectionIsStalledAfterTheTimeout) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"no answer at all", ""},
      {"half a body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const LoopbackRequest&, LoopbackExchange& exchange) {
      exchange.send(c.bytes);
      // Nothing counts this name, so the handler keeps the connection open and silent while the
      // client's own timeout has to act.
      exchange.server().wait_for("never");
    });
    HttpRequest request = get(server.url());
    request.stall_timeout = std::chrono::milliseconds(400);
    Collector collector;
    auto started = Clock::now();
    auto outcome = client->perform(request, collector);
    auto took = Clock::now() - started;
    EXPECT_EQ(outcome.failure, HttpFailure::stalled) << outcome.error;
    // The lower bound shows that the client really waited for its limit. The upper one is wide, so
    // that a busy machine does not fail the test.
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

TEST_F(HttpClientTest, SlowButSteadyBodyIsNotAStall) {
  LoopbackHttpServer server([](const LoopbackRequest&, LoopbackExchange& exchange) {
    exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
    // A byte now and then; together longer than the stall timeout.
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      exchange.send("x");
    }
  });
  HttpRequest request = get(server.url());
  request.stall_timeout = std::chrono::milliseconds(1500);
  Collector collector;
  auto outcome = client->perform(request, collector);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(collector.body, "xxxxxxxx");
}

TEST_F(HttpClientTest, CancelEndsAQuietTransferWithinASecond) {
  LoopbackHttpServer server([](const LoopbackRequest&, LoopbackExchange& exchange) {
    exchange.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    exchange.server().wait_for("never");
  });
  HttpRequest request = get(server.url());
  // With zero the outcome must still be cancelled and not stalled, so zero may not act as a limit
  // that has already run out.
  request.stall_timeout = std::chrono::milliseconds(0);
  std::atomic<bool> cancel{false};
  Clock::time_point raised;
  std::thread canceller([&] {
    if (server.wait_for("body arrived")) {
      // Taken before the flag is raised, so the measured time covers the whole reaction. The main
      // thread reads it only after the join, which is why it needs no lock.
      raised = Clock::now();
      cancel = true;
    }
  });
  Collector collector;
  collector.when_body = [&](std::string_view) {
    // The canceller starts only now, so the cancel meets a transfer that is under way and has gone
    // quiet.
    server.count("body arrived");
    return true;
  };
  auto outcome = client->perform(request, collector, &cancel);
  auto ended = Clock::now();
  canceller.join();
  EXPECT_EQ(outcome.failure, HttpFailure::cancelled) << outcome.error;
  // If the canceller's wait had failed, raised would hold no usable time, so the test must end
  // here.
  ASSERT_TRUE(cancel.load());
  // Under Wine the request's handle tells its closing only once the bounded wait for it (5 s)
  // has run out; the server would have held the transfer for a minute.
  EXPECT_LT(ended - raised, wine_differs() ? std::chrono::seconds(8) : std::chrono::seconds(1));
}

TEST_F(HttpClientTest, RaisedCancelSendsNothing) {
  LoopbackHttpServer server(
      [](const LoopbackRequest&, LoopbackExchange& exchange) { exchange.reply(200, "x"); });
  std::atomic<bool> cancel{true};
  Collector collector;
  auto outcome = client->perform(get(server.url()), collector, &cancel);
  EXPECT_EQ(outcome.failure, HttpFailure::cancelled);
  // A flag raised beforehand must be noticed before anything goes out, not only once an answer is
  // awaited.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ServesSeveralThreadsAtOnce) {
  constexpr int kThreads = 6;
  LoopbackHttpServer server([](const LoopbackRequest& request, LoopbackExchange& exchange) {
    // No answer goes out before every request has arrived: the transfers overlap, or the test
    // fails on the wait.
    exchange.server().count("arrived");
    if (!exchange.server().wait_for("arrived", kThreads)) return;
    // Fills the body with the last character of the target: the request for /3 gets 200000 times
    // the digit 3, so an answer given to the wrong thread shows. This works for single digits
    // only, so kThreads may not exceed 10.
    exchange.reply(200, std::string(200000, request.target.back()));
  });
  // Both vectors get their full size before the threads start. Each thread then writes only its
  // own element and nothing is moved, so no lock is needed.
  std::vector<HttpOutcome> outcomes(kThreads);
  std::vector<Collector> collectors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, because the loop changes i while the threads are running.
    threads.emplace_back([&, i] {
      outcomes[i] = client->perform(get(server.url("/" + std::to_string(i))), collectors[i]);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(outcomes[i].ok()) << outcomes[i].error;
    EXPECT_EQ(collectors[i].body, std::string(200000, static_cast<char>('0' + i)));
  }
}

TEST_F(HttpClientTest, RefusesRequestsThatCouldInjectOrLeave) {
  LoopbackHttpServer server(
      [](const LoopbackRequest&, LoopbackExchange& exchange) { exchange.reply(200, "x"); });
  struct Case {
    const char* name;
    // Spoils one thing in a request that is otherwise good, so the refusal can be put down to that
    // change.
    std::function<void(HttpRequest&)> change;
  };
  const std::vector<Case> cases = {
      {"file scheme", [](HttpRequest& r) { r.url = "file:///etc/passwd"; }},
      {"ftp scheme", [](HttpRequest& r) { r.url = "ftp://127.0.0.1/x"; }},
      {"no scheme", [](HttpRequest& r) { r.url = "127.0.0.1/x"; }},
      {"line break in the address", [](HttpRequest& r) { r.url += "\r\nX-Evil: 1"; }},
      {"blank in the address", [](HttpRequest& r) { r.url += " HTTP/1.1"; }},
      {"line break in a header value",
       [](HttpRequest& r) {
         // A line break would end this header and make the rest of the value a header of its own.
         r.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
       }},
      {"NUL in a header value",
       [](HttpRequest& r) {
         // The length has to be given, since the string would otherwise end at the NUL and the
         // case would test a plain value.
         r.headers = {{"X-A", std::string("a\0b", 3)}};
       }},
      {"colon in a header name",
       [](HttpRequest& r) {
         r.headers = {{"X-A: b", "c"}};
       }},
      {"empty header name",
       [](HttpRequest& r) {
         r.headers = {{"", "c"}};
       }},
      {"method with a blank", [](HttpRequest& r) { r.method = "GET /other"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = get(server.url("/x"));
    c.change(request);
    Collector collector;
    auto outcome = client->perform(request, collector);
    EXPECT_EQ(outcome.failure, HttpFailure::other);
    EXPECT_FALSE(outcome.error.empty());
  }
  // Checked once after all the cases: a refusal counts only if no request reached the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zelvoro::net
