/*
 * Exercises the web UI server over real loopback connections: which file a request line names,
 * what start() does when it cannot serve, and how launch_webui() joins the server, the browser
 * opener and the event log. Most tests write files into a temporary folder, start the server on it
 * and compare the complete answer byte for byte. The launch tests replace the opener and the
 * emitter with recording ones, so no browser opens and the test can read what was asked of them.
 * One test runs the serve loop directly, without the server around it, to reach a failing accept.
 */
#include "core/webui/webui_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/paths.h"
#include "core/platform/socket.h"
#include "core/webui/serve_loop.h"
#include "core/webui/url_opener.h"
#include "core/webui/webui_test_support.h"
#include "support/recording_emitter.h"

namespace zelvoro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::address;
using testing::found;
using testing::kAppJs;
using testing::kHtml;
using testing::kIndex;
using testing::kJs;
using testing::kNotFound;
using testing::round_trip;
using testing::write_file;

// The length is given because the data holds a zero byte: built from the pointer alone, the string
// would end after 8 of its 11 bytes.
const std::string kLogo("\x89PNG\r\n\x1a\n\0\x01\xff", 11);
const std::string kLiteralPercentJson = "{\"literal\":true}";

// Port 0 lets the system choose. The probe socket ends with this function, so the port was free a
// moment ago but is not reserved. On failure the test is marked failed and 0 is returned.
std::uint16_t free_port() {
  auto probe = platform::tcp_listen("127.0.0.1:0");
  EXPECT_TRUE(probe) << probe.error();
  return probe ? platform::local_port(*probe).value() : 0;
}

// Takes the place of the desktop's browser and keeps the URLs it is given. The lock lets a test
// read them while another thread opens one.
class RecordingOpener : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so urls() lists failed attempts too.
    urls_.push_back(url);
    if (!failure_.empty()) return fail(failure_);
    return {};
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    // An empty text means success, so failing needs a non-empty one.
    failure_ = std::move(text);
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    // The copy is made while the lock is held, so the caller can use it without the lock.
    return urls_;
  }

 private:
  // Mutable so that the const urls() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
  std::string failure_;
};

// The shared folder, with files whose names test the name rules.
class WebUiFolder : public testing::WebUiFolder {
 protected:
  void SetUp() override {
    testing::WebUiFolder::SetUp();
    // The suffix is in upper case to show that the type is looked up by exact case: ".PNG" is
    // answered as application/octet-stream.
    write_file(webui_ / "logo.PNG", kLogo);
    // A literal folder "%2e%2e": the target is not percent-decoded, so this is what it names.
    write_file(webui_ / "%2e%2e" / "page.json", kLiteralPercentJson);
#ifndef _WIN32
    // Files whose names only the name rules keep from being served here (on Windows these
    // names would reach outside the folder instead).
    write_file(webui_ / "..\\config.json", "{\"secret\":2}");
    // Outside Windows "C:" is an ordinary folder name, so the file really exists and a 404 for
    // /C:/x can only come from the name rules.
    write_file(webui_ / "C:" / "x", "drive");
#endif
  }
};

// One raw request and the complete answer to it, headers included. Both are std::string because a
// body may hold zero bytes, as kLogo does.
struct AnswerCase {
  const char* label;
  std::string request;
  std::string answer;
};

// GoogleTest finds this by the type's namespace and prints the label in place of the whole request
// and answer.
void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.label; }

class WebUiAnswerTest : public WebUiFolder, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(WebUiAnswerTest, AnswersByteForByte) {
  std::uint16_t port = start_server();
  EXPECT_EQ(round_trip(port, GetParam().request), GetParam().answer);
}

// The rows fall into groups. A first line without a second word gets index.html, while "x", which
// lacks the leading slash, gets a 404. Names are taken literally: "app.js?v=2" is looked for with
// its query, and "%2e%2e" is a folder of that name, which holds page.json but no config.json. The
// method is not looked at, so POST and even HEAD get the full body.
INSTANTIATE_TEST_SUITE_P(
    Requests, WebUiAnswerTest,
    ::testing::Values(
        AnswerCase{"root_is_index", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                   found(kHtml, kIndex)},
        AnswerCase{"nested_script", "GET /assets/app.js HTTP/1.1\r\n\r\n", found(kJs, kAppJs)},
        AnswerCase{"query_is_part_of_the_name", "GET /assets/app.js?v=2 HTTP/1.1\r\n\r\n",
                   kNotFound},
        AnswerCase{"upper_case_suffix_is_binary", "GET /logo.PNG HTTP/1.1\r\n\r\n",
                   found("application/octet-stream", kLogo)},
        AnswerCase{"one_word_line", "GET\r\n\r\n", found(kHtml, kIndex)},
        AnswerCase{"empty_first_line", "\r\nHost: 127.0.0.1\r\n\r\n", found(kHtml, kIndex)},
        AnswerCase{"folder_with_slash", "GET /assets/ HTTP/1.1\r\n\r\n", kNotFound},
        AnswerCase{"folder_without_slash", "GET /assets HTTP/1.1\r\n\r\n", kNotFound},
        AnswerCase{"one_character_target", "GET x HTTP/1.1\r\n\r\n", kNotFound},
        AnswerCase{"missing_file", "GET /missing.html HTTP/1.1\r\n\r\n", kNotFound},
        AnswerCase{"parent_folder", "GET /../config.json HTTP/1.1\r\n\r\n", kNotFound},
        AnswerCase{"parent_folder_backslash", "GET /..\\config.json HTTP/1.1\r\n\r\n", kNotFound},
        AnswerCase{"nested_parent_folder", "GET /assets/../../config.json HTTP/1.1\r\n\r\n",
                   kNotFound},
        AnswerCase{"drive_prefix", "GET /C:/x HTTP/1.1\r\n\r\n", kNotFound},
        AnswerCase{"percent_dots_stay_literal", "GET /%2e%2e/config.json HTTP/1.1\r\n\r\n",
                   kNotFound},
        AnswerCase{"percent_dots_name_a_literal_folder", "GET /%2e%2e/page.json HTTP/1.1\r\n\r\n",
                   found("application/json", kLiteralPercentJson)},
        AnswerCase{"post_is_a_read", "POST /index.html HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
                   found(kHtml, kIndex)},
        AnswerCase{"head_gets_the_body_too", "HEAD /index.html HTTP/1.1\r\n\r\n",
                   found(kHtml, kIndex)}),
    [](const auto& info) { return std::string(info.param.label); });

#ifndef _WIN32
// A symbolic link in the folder is followed only while it stays inside: a link to /etc or to
// the files beside the folder would give them to every page this server shows, and a link into
// the private folder would give its files to anyone. A folder that is itself a link is served
// where it really is.
struct LinkCase {
  const char* label;
  const char* link;    // in webui/
  // A relative target counts from the folder that holds the link, so "../config.json" is the file
  // beside webui/.
  const char* target;  // as the link holds it
  const char* request;
  bool served;
};

void PrintTo(const LinkCase& row, std::ostream* out) { *out << row.label; }

class WebUiLinkTest : public WebUiFolder, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(WebUiLinkTest, ServesOnlyWhatLiesInsideTheFolder) {
  // The file has to exist, or the private folder's row would get its 404 merely because nothing is
  // there.
  write_file(webui_ / ".zelvoro" / "server.json", "{\"users\":\"own\"}");
  fs::create_symlink(GetParam().target, webui_ / GetParam().link);
  std::uint16_t port = start_server();
  std::string answer =
      round_trip(port, std::string("GET ") + GetParam().request + " HTTP/1.1\r\n\r\n");
  // A served file is checked by its status line only, since the rows lead to different files. A
  // refused link must give exactly the answer of a missing file.
  if (GetParam().served) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  } else {
    EXPECT_EQ(answer, kNotFound);
  }
}

// What decides is where the link ends, not how it is spelled: "../webui/assets" steps out of the
// folder and comes back, so it is served, while ".zelvoro" never leaves it and is still refused.
INSTANTIATE_TEST_SUITE_P(
    Links, WebUiLinkTest,
    ::testing::Values(
        LinkCase{"folder_outside", "etclink", "/etc", "/etclink/passwd", false},
        LinkCase{"file_beside_the_folder", "settings.json", "../config.json", "/settings.json",
                 false},
        LinkCase{"into_the_private_folder", "open", ".zelvoro", "/open/server.json", false},
        LinkCase{"file_inside", "app-link.js", "assets/app.js", "/app-link.js", true},
        LinkCase{"folder_inside", "scripts", "assets", "/scripts/app.js", true},
        LinkCase{"out_and_back_in", "round", "../webui/assets", "/round/app.js", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(WebUiFolder, AServedFolderThatIsALinkServesWhereItReallyIs) {
  // The files really lie under webui_, so a check against the link's own path would take them for
  // files outside the folder and refuse them.
  fs::create_directory_symlink(webui_, root_ / "webui-link");
  server_.set_webui_dir(root_ / "webui-link");
  std::uint16_t port = start_server();
  EXPECT_EQ(round_trip(port, "GET /assets/app.js HTTP/1.1\r\n\r\n"), found(kJs, kAppJs));
}
#endif

TEST_F(WebUiFolder, SecondStartIsRefusedWhileTheFirstServes) {
  std::uint16_t port = start_server();
  // Port 0 asks for any free port, so the refusal cannot come from a port clash with the first
  // start.
  auto again = server_.start(0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "WebUI server is already running");
  EXPECT_TRUE(server_.running());
  EXPECT_EQ(round_trip(port, "GET / HTTP/1.1\r\n\r\n"), found(kHtml, kIndex));
}

// The failed start must leave nothing behind: once the folder exists, the same server object
// starts and serves from it. The value of a successful start is the port in use, which matters
// here because 0 was asked for.
TEST_F(WebUiFolder, MissingFolderIsNamedAndALaterStartTriesAgain) {
  fs::path missing = root_ / "no-webui";
  server_.set_webui_dir(missing);
  auto started = server_.start(0);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "WebUI directory not found: " + platform::display_path(missing));
  EXPECT_FALSE(server_.running());

  fs::create_directories(missing);
  write_file(missing / "index.html", "later");
  auto retried = server_.start(0);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(round_trip(*retried, "GET / HTTP/1.1\r\n\r\n"), found(kHtml, "later"));
}

TEST_F(WebUiFolder, TakenPortGivesTheBindErrorAndLeavesTheServerOff) {
  auto holder = platform::tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(holder);
  std::uint16_t port = platform::local_port(*holder).value();
  // The system's wording differs between platforms, so the test provokes the same bind failure
  // itself and expects that text after the server's prefix.
  auto system_text = platform::tcp_listen(address(port));
  ASSERT_FALSE(system_text);

  auto started = server_.start(port);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Cannot bind WebUI server to " + address(port) + ": " + system_text.error());
  EXPECT_FALSE(server_.running());
}

TEST_F(WebUiFolder, SilentAndVanishingClientsDoNotStopLaterRequests) {
  std::uint16_t port = start_server();
  // Stays connected without sending anything while the next request is made, so a server that
  // waited for it would never get to that request.
  auto silent = platform::tcp_connect(address(port));
  ASSERT_TRUE(silent);
  { auto vanishing = platform::tcp_connect(address(port)); }

  EXPECT_EQ(round_trip(port, "GET /assets/app.js HTTP/1.1\r\n\r\n"), found(kJs, kAppJs));
  // The silent one was given up without an answer.
  ASSERT_TRUE(platform::set_receive_timeout(*silent, 10s));
  char byte;
  auto received = platform::receive_some(*silent, &byte, 1);
  EXPECT_TRUE(!received || *received == 0);
}

TEST(ServeLoopTest, AFailingListenerEndsTheLoopAndClearsTheRunningFlag) {
  // A connected socket in place of a listener: readable once data arrives, and accept fails.
  auto listener = platform::tcp_listen("127.0.0.1:0");
  ASSERT_TRUE(listener);
  auto client = platform::tcp_connect(address(platform::local_port(*listener).value()));
  ASSERT_TRUE(client);
  auto peer = platform::tcp_accept(*listener);
  ASSERT_TRUE(peer);
  // The unread byte makes the client socket readable, which the loop takes for a waiting
  // connection.
  ASSERT_TRUE(platform::send_all(*peer, "x"));
  auto wake = platform::WakeSignal::create();
  ASSERT_TRUE(wake) << wake.error();

  // Shared with the loop's thread, so the test can still read the flag after the loop has ended.
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread loop(
      webui::run_serve_loop,
      webui::ServeLoop{
          {}, std::move(*client), std::make_shared<webui::LoopControl>(std::move(*wake)), running});
  // Nothing signals the loop to stop, so join() returns only if the failed accept ends it; a loop
  // that kept trying would hang here.
  loop.join();
  EXPECT_FALSE(running->load());
}

class LaunchTest : public WebUiFolder {
 protected:
  void SetUp() override {
    WebUiFolder::SetUp();
    // The fixture keeps its own pointers to both objects, so a test can read what launch_webui()
    // reported through app_.
    app_.events = events_;
    app_.url_opener = opener_;
  }

  std::shared_ptr<testing::RecordingEmitter> events_ =
      std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  AppContext app_;
};

TEST_F(LaunchTest, FirstLaunchStartsLogsAndOpensLaterOnesOnlyOpen) {
  std::uint16_t port = free_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port);

  auto first = launch_webui(app_, server_, port);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "opened");
  EXPECT_EQ(round_trip(port, "GET / HTTP/1.1\r\n\r\n"), found(kHtml, kIndex));

  // The server is already running here, and that must not surface as an error: the second launch
  // only opens the same URL. The start message therefore appears once and the URL twice.
  auto second = launch_webui(app_, server_, port);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "opened");
  EXPECT_EQ(events_->logs(), std::vector<std::string>{"[WebUI] HTTP 服务已启动 (" + url + ")"});
  EXPECT_EQ(opener_->urls(), (std::vector<std::string>{url, url}));
}

TEST_F(LaunchTest, OpenerFailureIsReportedAndTheServerKeepsServing) {
  opener_->fail_with("no desktop");
  std::uint16_t port = free_port();
  auto launched = launch_webui(app_, server_, port);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "Failed to open browser: no desktop");
  // The start message is logged although the call fails, because the server was started before the
  // opener was asked.
  EXPECT_EQ(events_->logs().size(), 1u);
  EXPECT_EQ(round_trip(port, "GET / HTTP/1.1\r\n\r\n"), found(kHtml, kIndex));
}

// The folder is checked before anything is opened, and the start error is passed on unchanged. No
// event of any kind may be sent, not just no log line.
TEST_F(LaunchTest, StartErrorsOpenNoBrowserAndLogNothing) {
  server_.set_webui_dir(root_ / "gone");
  auto launched = launch_webui(app_, server_, free_port());
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(),
            "WebUI directory not found: " + platform::display_path(root_ / "gone"));
  EXPECT_TRUE(opener_->urls().empty());
  EXPECT_TRUE(events_->events().empty());
}

TEST_F(LaunchTest, DefaultPortTakenGivesItsBindError) {
  // The port is held here for the whole test. Something else may have it for a while first:
  // the port lies in the systems' range of connections' local ports, so any connection of a
  // test running beside this one can take it for as long as it lasts. Held by another, it could
  // be let go half-way through the test, so the test waits until it holds the port itself.
  auto holder = platform::tcp_listen("127.0.0.1:58080");
  // A steady clock keeps the 90 s limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!holder && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder = platform::tcp_listen("127.0.0.1:58080");
  }
  ASSERT_TRUE(holder) << "127.0.0.1:58080 stayed taken by another program for 90 s: "
                      << holder.error();
  // With the holder still open this second bind has to fail, which yields the system's text for
  // the comparison below.
  auto system_text = platform::tcp_listen("127.0.0.1:58080");
  ASSERT_FALSE(system_text);

  // No port is passed, so the default applies, and the expected error shows it to be 58080.
  auto launched = launch_webui(app_, server_);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(),
            "Cannot bind WebUI server to 127.0.0.1:58080: " + system_text.error());
  EXPECT_TRUE(opener_->urls().empty());
  EXPECT_FALSE(server_.running());
}

}  // namespace
}  // namespace zelvoro
