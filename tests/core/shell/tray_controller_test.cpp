/*
 * Drives a TrayController through its public events and checks what it asks of the window, the
 * menu and the server. A recording view keeps item states and titles, while a shared timeline
 * keeps window, exit and server actions in the order they happened. Tests set the server status
 * through an atomic that the controller reads by callback, or send status payloads directly; the
 * two are independent, so a test can make them differ. Most behaviour is laid out in tables of
 * cases, with single tests for timing, failures and threads.
 */
#include "core/shell/tray_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_info.h"

namespace zelvoro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The titles are built from kAppVersion, so a version change needs no edit here. kBare has to stay
// first, because the constants below are built from it and initialisation in one file runs top to
// bottom.
const std::string kBare = "Zelvoro v" + std::string(kAppVersion);
const std::string kCpu = kBare + " CPU模式";
const std::string kVulkan = kBare + " 显卡模式";
const std::string kStarting = kBare + " 系统启动中...";
const std::string kStopping = kBare + " 正在停止...";

// One timeline for what the view was asked to do and which actions ran, in order.
class Timeline {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    // The time is taken while the lock is held, so entries and their times are in the same order
    // even with several callers.
    entries_.push_back({std::move(entry), Clock::now()});
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : entries_) names.push_back(entry.first);
    return names;
  }
  // Gives the time of the first entry with this name, or nothing if it was never added, so callers
  // must check the result before reading it.
  std::optional<Clock::time_point> when(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == name) return entry.second;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> entries_;
};

// Stands in for the real view. Item states and titles are kept here under a lock, while show and
// exit requests go to the timeline, because their order relative to the start and stop actions is
// what tests compare.
class RecordingView : public TrayView {
 public:
  explicit RecordingView(Timeline& timeline) : timeline_(timeline) {}

  Status set_item_enabled(std::string_view id, bool enabled) override {
    std::lock_guard lock(mutex_);
    // The failure returns before the map is touched, so a failed call leaves the item looking as
    // if it had never been set.
    if (fail_items) return fail("menu item failed");
    enabled_[std::string(id)] = enabled;
    return {};
  }
  Status set_window_title(const std::string& title) override {
    std::lock_guard lock(mutex_);
    if (fail_title) return fail("window gone");
    titles_.push_back(title);
    return {};
  }
  void show_window() override { timeline_.add("show"); }
  void request_exit(int status) override { timeline_.add("exit " + std::to_string(status)); }
  void request_exit_after(std::chrono::milliseconds delay, int status) override {
    // The text is compared literally: a delay of 15000 ms with status 0 gives "exit 0 after 15000
    // ms", which kExitAfterTheStop must match.
    timeline_.add("exit " + std::to_string(status) + " after " + std::to_string(delay.count()) +
                  " ms");
  }

  // Unset items have never been touched, so they keep the state they were created with.
  std::optional<bool> enabled(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = enabled_.find(id);
    if (found == enabled_.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }

  bool fail_items = false;
  bool fail_title = false;

 private:
  Timeline& timeline_;
  mutable std::mutex mutex_;
  std::map<std::string, bool> enabled_;
  std::vector<std::string> titles_;
};

// Declaration order matters here: the view holds a reference to the timeline, and the controller
// is given the view and callbacks into this fixture. Members are built top to bottom and destroyed
// in reverse, so the controller goes first and what it refers to outlives it.
class TrayTest : public ::testing::Test {
 protected:
  TrayActions recording_actions() {
    // The callbacks are matched by position: start, stop, then web UI. Swapping two would still
    // compile but would record the wrong names.
    return {[this] { timeline_.add("start"); }, [this] { timeline_.add("stop"); },
            [this] { timeline_.add("webui"); }};
  }

  Timeline timeline_;
  RecordingView view_{timeline_};
  std::atomic<ServerStatus> status_{ServerStatus::kStopped};
  TrayController tray_{view_, recording_actions(), [this] { return status_.load(); }};
};

struct TitleCase {
  const char* backend;
  const char* title;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The quotes make
// the empty name and the one with a trailing blank visible.
void PrintTo(const TitleCase& row, std::ostream* out) { *out << '"' << row.backend << '"'; }

class WindowTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(WindowTitleTest, NamesOnlyTheTwoKnownBackEnds) {
  EXPECT_EQ(window_title("2.0.9", GetParam().backend), GetParam().title);
}

// The match is exact: "CPU" and "cpu " both fall back to the title without a mode, just like an
// empty name.
INSTANTIATE_TEST_SUITE_P(Backends, WindowTitleTest,
                         ::testing::Values(TitleCase{"cpu", "Zelvoro v2.0.9 CPU模式"},
                                           TitleCase{"vulkan", "Zelvoro v2.0.9 显卡模式"},
                                           TitleCase{"", "Zelvoro v2.0.9"},
                                           TitleCase{"CPU", "Zelvoro v2.0.9"},
                                           TitleCase{"Vulkan", "Zelvoro v2.0.9"},
                                           TitleCase{"cpu ", "Zelvoro v2.0.9"}));

TEST_F(TrayTest, SetupTitlesTheWindowAndTurnsStopOff) {
  ASSERT_TRUE(tray_.setup());
  EXPECT_EQ(view_.titles(), std::vector<std::string>{kBare});
  EXPECT_EQ(view_.enabled("stop"), false);
  // An empty optional means setup never touched the start item, which is different from having set
  // it to false.
  EXPECT_EQ(view_.enabled("start"), std::nullopt);
}

TEST_F(TrayTest, SetupFailsWithTheViewsText) {
  view_.fail_title = true;
  auto titled = tray_.setup();
  ASSERT_FALSE(titled);
  EXPECT_EQ(titled.error(), "window gone");

  // The title failure is cleared before the item failure is switched on, so the second call can
  // only fail at the menu item and its text shows which step reported it.
  view_.fail_title = false;
  view_.fail_items = true;
  auto disabled = tray_.setup();
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(), "menu item failed");
}

struct StatusCase {
  // The label becomes part of the test's name, so it has to be unique within the table and use
  // only letters, digits and underscores.
  const char* label;
  const char* payload;
  bool start_enabled;
  bool stop_enabled;
  std::string title;
};

void PrintTo(const StatusCase& row, std::ostream* out) { *out << row.label; }

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class TrayStatusTest : public TrayTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(TrayStatusTest, ItemsAndTitleFollowTheExactPayload) {
  ASSERT_TRUE(tray_.setup());
  tray_.on_backend_event("\"vulkan\"");  // arrives before the status, as in a usual start
  tray_.on_status_event(GetParam().payload);
  // The recorded value is optional, and an empty one does not equal false. A row expecting false
  // therefore proves that the event really switched the item off, not that it left the item alone.
  EXPECT_EQ(view_.enabled("start"), GetParam().start_enabled);
  EXPECT_EQ(view_.enabled("stop"), GetParam().stop_enabled);
  EXPECT_EQ(view_.titles().back(), GetParam().title);
}

// Payloads are compared with their JSON quotes and no trimming. An unknown one, such as running
// without quotes, disables both items and shows the bare title, although the back end is already
// known to be Vulkan.
INSTANTIATE_TEST_SUITE_P(
    Payloads, TrayStatusTest,
    ::testing::Values(StatusCase{"starting", "\"starting\"", false, true, kStarting},
                      StatusCase{"running", "\"running\"", false, true, kVulkan},
                      StatusCase{"stopping", "\"stopping\"", false, false, kStopping},
                      StatusCase{"stopped", "\"stopped\"", true, false, kBare},
                      StatusCase{"error", "\"error\"", true, false, kBare},
                      StatusCase{"unquoted", "running", false, false, kBare},
                      StatusCase{"other_case", "\"Running\"", false, false, kBare},
                      StatusCase{"trailing_blank", "\"stopped\" ", false, false, kBare}),
    [](const auto& info) { return std::string(info.param.label); });

struct BackendCase {
  const char* label;
  const char* payload;
  std::string title;
};

void PrintTo(const BackendCase& row, std::ostream* out) { *out << row.label; }

class TrayBackendTest : public TrayTest, public ::testing::WithParamInterface<BackendCase> {};

// Setup is not called, so the title list starts empty and the first check proves that the back end
// event alone set exactly one title.
TEST_P(TrayBackendTest, WhileRunningTheTitleNamesTheStrippedBackEnd) {
  status_ = ServerStatus::kRunning;
  tray_.on_backend_event(GetParam().payload);
  EXPECT_EQ(view_.titles(), std::vector<std::string>{GetParam().title});
  // The stored back end is the stripped one too.
  tray_.on_status_event("\"running\"");
  EXPECT_EQ(view_.titles().back(), GetParam().title);
}

// Quotes are stripped from both ends until none is left, so ""vulkan"" becomes vulkan. An inner
// quote stays: "vul"kan" becomes vul"kan, which is no known back end and gives the bare title.
INSTANTIATE_TEST_SUITE_P(Payloads, TrayBackendTest,
                         ::testing::Values(BackendCase{"cpu", "\"cpu\"", kCpu},
                                           BackendCase{"vulkan", "\"vulkan\"", kVulkan},
                                           BackendCase{"upper_case", "\"CPU\"", kBare},
                                           BackendCase{"every_outer_quote_stripped",
                                                       "\"\"vulkan\"\"", kVulkan},
                                           BackendCase{"no_quotes", "cpu", kCpu},
                                           BackendCase{"inner_quote_kept", "\"vul\"kan\"", kBare},
                                           BackendCase{"only_quotes", "\"\"", kBare}),
                         [](const auto& info) { return std::string(info.param.label); });

// The status callback still says stopped when the running event arrives, so the title here follows
// the payload and not the callback.
TEST_F(TrayTest, BackEndWhileNotRunningIsKeptForTheRunningTitle) {
  tray_.on_backend_event("\"cpu\"");
  EXPECT_TRUE(view_.titles().empty());
  tray_.on_status_event("\"running\"");
  EXPECT_EQ(view_.titles(), std::vector<std::string>{kCpu});
}

TEST_F(TrayTest, TitleFailureInAListenerIsReportedOnTheErrorStream) {
  view_.fail_title = true;
  ::testing::internal::CaptureStderr();
  tray_.on_status_event("\"stopped\"");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "set_title failed\n");
  // The start item is enabled even though the title failed: one failing view call must not hold
  // back the other.
  EXPECT_EQ(view_.enabled("start"), true);
}

struct MenuCase {
  const char* label;
  const char* id;
  ServerStatus status;
  std::vector<std::string> timeline;
};

void PrintTo(const MenuCase& row, std::ostream* out) { *out << row.label; }

class TrayMenuTest : public TrayTest, public ::testing::WithParamInterface<MenuCase> {};

// No status event is sent, so the controller can learn the state only through the callback. The
// whole timeline is compared, which also catches extra actions and a wrong order, such as an exit
// request before the stop.
TEST_P(TrayMenuTest, RunsTheItemsActionOnlyInItsState) {
  status_ = GetParam().status;
  tray_.on_menu_item(GetParam().id);
  EXPECT_EQ(timeline_.names(), GetParam().timeline);
}

const std::string kExitAfterTheStop = "exit 0 after 15000 ms";

INSTANTIATE_TEST_SUITE_P(
    Items, TrayMenuTest,
    ::testing::Values(
        MenuCase{"start_when_stopped", "start", ServerStatus::kStopped, {"start"}},
        MenuCase{"start_when_starting_is_inert", "start", ServerStatus::kStarting, {}},
        MenuCase{"start_when_running_is_inert", "start", ServerStatus::kRunning, {}},
        MenuCase{"start_when_stopping_is_inert", "start", ServerStatus::kStopping, {}},
        MenuCase{"stop_when_running", "stop", ServerStatus::kRunning, {"stop"}},
        MenuCase{"stop_when_starting", "stop", ServerStatus::kStarting, {"stop"}},
        MenuCase{"stop_when_stopping_is_inert", "stop", ServerStatus::kStopping, {}},
        MenuCase{"stop_when_stopped_is_inert", "stop", ServerStatus::kStopped, {}},
        MenuCase{"webui_when_stopped", "webui", ServerStatus::kStopped, {"webui"}},
        MenuCase{"webui_when_running", "webui", ServerStatus::kRunning, {"webui"}},
        MenuCase{"show", "show", ServerStatus::kStopped, {"show"}},
        MenuCase{"unknown_id", "restart", ServerStatus::kRunning, {}},
        MenuCase{"quit_when_stopped", "quit", ServerStatus::kStopped, {"exit 0"}},
        MenuCase{"quit_when_running_stops_and_waits",
                 "quit",
                 ServerStatus::kRunning,
                 {"stop", kExitAfterTheStop}},
        MenuCase{"quit_when_starting_stops_and_waits",
                 "quit",
                 ServerStatus::kStarting,
                 {"stop", kExitAfterTheStop}},
        MenuCase{
            "quit_when_stopping_only_waits", "quit", ServerStatus::kStopping, {kExitAfterTheStop}}),
    [](const auto& info) { return std::string(info.param.label); });

// The exit entry is looked up right after the click with no waiting, so the pause has to happen
// inside on_menu_item. The lower bound checks the pause itself; the upper one leaves room for a
// slow machine.
TEST_F(TrayTest, QuitWithoutAServerAsksToExitOnlyAfterTheHalfSecondPause) {
  auto clicked = Clock::now();
  tray_.on_menu_item("quit");
  auto exited = timeline_.when("exit 0");
  ASSERT_TRUE(exited);
  EXPECT_GE(*exited - clicked, 500ms);
  EXPECT_LT(*exited - clicked, 5s);
}

// The program ends on the stop's last status, not before: a stop may take ten seconds.
TEST_F(TrayTest, QuitWithAServerExitsWhenTheStopHasEnded) {
  status_ = ServerStatus::kRunning;
  tray_.on_menu_item("quit");
  tray_.on_status_event("\"stopping\"");
  // The stopping status adds nothing. The delayed exit requested at the click stays as the
  // fallback, and its 15 seconds are longer than the ten a stop may take.
  EXPECT_EQ(timeline_.names(), (std::vector<std::string>{"stop", kExitAfterTheStop}));
  tray_.on_status_event("\"stopped\"");
  // The callback still reports running here, so it is the stopped event after a quit that triggers
  // the immediate exit.
  EXPECT_EQ(timeline_.names(), (std::vector<std::string>{"stop", kExitAfterTheStop, "exit 0"}));
}

// Guards the other side of the quit logic: a server that stops or fails by itself must leave the
// program open.
TEST_F(TrayTest, AnEndWithoutQuitDoesNotExit) {
  tray_.on_status_event("\"stopped\"");
  tray_.on_status_event("\"error\"");
  EXPECT_TRUE(timeline_.names().empty());
}

struct IconCase {
  const char* label;
  TrayIconEvent event;
  bool shows;
};

void PrintTo(const IconCase& row, std::ostream* out) { *out << row.label; }

class TrayIconTest : public TrayTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(TrayIconTest, OnlyALeftReleaseShowsTheWindow) {
  tray_.on_icon_event(GetParam().event);
  EXPECT_EQ(timeline_.names(),
            GetParam().shows ? std::vector<std::string>{"show"} : std::vector<std::string>{});
}

// Both halves must match. A left press or a right release shares one half with the accepted event
// and still does nothing.
INSTANTIATE_TEST_SUITE_P(
    Events, TrayIconTest,
    ::testing::Values(
        IconCase{"left_release", {TrayIconAction::kRelease, TrayMouseButton::kLeft}, true},
        IconCase{"left_press", {TrayIconAction::kPress, TrayMouseButton::kLeft}, false},
        IconCase{"right_release", {TrayIconAction::kRelease, TrayMouseButton::kRight}, false},
        IconCase{"middle_release", {TrayIconAction::kRelease, TrayMouseButton::kMiddle}, false},
        IconCase{
            "left_double_click", {TrayIconAction::kDoubleClick, TrayMouseButton::kLeft}, false},
        IconCase{"enter", {TrayIconAction::kEnter, TrayMouseButton::kNone}, false},
        IconCase{"move", {TrayIconAction::kMove, TrayMouseButton::kNone}, false},
        IconCase{"leave", {TrayIconAction::kLeave, TrayMouseButton::kNone}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Two threads send 200 rounds of two events each, 800 calls in all, to exercise the controller's
// handling of concurrent events.
TEST_F(TrayTest, EventsFromSeveralThreadsKeepTheLastBackEnd) {
  status_ = ServerStatus::kRunning;
  std::vector<std::thread> senders;
  for (const char* backend : {"\"cpu\"", "\"vulkan\""}) {
    // The payload pointer is captured by value, since the loop variable changes while the first
    // thread may still be running.
    senders.emplace_back([this, backend] {
      for (int round = 0; round < 200; ++round) {
        tray_.on_backend_event(backend);
        tray_.on_status_event("\"running\"");
      }
    });
  }
  for (auto& sender : senders) sender.join();
  // How the threads interleave is unknown, so nothing is checked about their last title. One more
  // pair of events after the joins makes the expected end state certain.
  tray_.on_backend_event("\"cpu\"");
  tray_.on_status_event("\"running\"");
  EXPECT_EQ(view_.titles().back(), kCpu);
  EXPECT_EQ(view_.enabled("stop"), true);
}

}  // namespace
}  // namespace zelvoro
