/*
 * Drives the states of ServerProcess without starting a process: a start is claimed, a process
 * registered, readiness announced, a stop requested and an exit reported, in the orders a real
 * launch can meet. The steps take tells, callbacks that would report to the page, and the tests
 * check the status together with the tells that ran. A refused step has to run no tell. The
 * LaunchId from register_launch ties later calls to one process, so that calls for an earlier
 * launch can be dropped.
 */
#include "core/server/server_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvoro {
namespace {

using namespace std::chrono_literals;

// Records which tells ran, so that a test sees what would have reached the page.
struct Told {
  std::vector<std::string> lines;
  // The Tell holds a pointer to this Told, which therefore has to outlive it. The text is captured
  // by value.
  Tell say(std::string line) {
    return [this, line] { lines.push_back(line); };
  }
};

const platform::ProcessRef kProcess(100, nullptr);

// A start claimed and a process registered, as the launch leaves them.
LaunchId launched(const ServerProcess& server, bool watched) {
  EXPECT_TRUE(server.claim_start([] {}));
  auto launch = server.register_launch(kProcess, "cpu", watched, [] {});
  // ASSERT_ macros need a function that returns void, so a refusal is recorded here and 0
  // returned, instead of reading the id out of an empty result.
  EXPECT_TRUE(launch);
  return launch ? *launch : 0;
}

TEST(ServerProcessTest, AStartIsRefusedWhileAnotherStartAServerOrAStopIsThere) {
  ServerProcess server;
  Told told;
  ASSERT_TRUE(server.claim_start(told.say("starting")));
  EXPECT_EQ(server.claim_start(told.say("second")).error(), "Server is already starting");

  auto launch = server.register_launch(kProcess, "cpu", false, [] {});
  ASSERT_TRUE(launch);
  // The launch is not watched, so this call alone makes the server count as running; no hand_over
  // is needed.
  server.announce_running(*launch, told.say("running"));
  EXPECT_EQ(server.claim_start(told.say("second")).error(), "Server is already running");

  ASSERT_TRUE(server.begin_stop(told.say("stopping")));
  EXPECT_EQ(server.claim_start(told.say("second")).error(), "Server is stopping");

  EXPECT_EQ(told.lines, (std::vector<std::string>{"starting", "running", "stopping"}))
      << "a refusal tells nothing";
  EXPECT_EQ(server.status(), ServerStatus::kStopping);
}

// A stop that comes before the launch registers its process: the registration is refused (the
// launch ends the process itself), the start's failure is not told, and the stop ends it all.
TEST(ServerProcessTest, AStopBeforeRegistrationCancelsTheStartAndTellsTheEnd) {
  ServerProcess server;
  Told told;
  ASSERT_TRUE(server.claim_start(told.say("starting")));
  auto job = server.begin_stop(told.say("stopping"));
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->process) << "nothing to end yet";
  EXPECT_TRUE(server.stopping());

  auto registered = server.register_launch(kProcess, "cpu", false, [] {});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), kStartCancelled);
  EXPECT_FALSE(server.registered());

  // With a stop under way the end of the start stays silent, and finish_stop has the last word.
  // Otherwise the page would hear of a failure that is really the user's own stop.
  server.end_start(fail(registered.error()), told.say("start failed"));
  server.finish_stop(told.say("stopped"));
  EXPECT_EQ(told.lines, (std::vector<std::string>{"starting", "stopping", "stopped"}));
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
}

TEST(ServerProcessTest, AStopWithNothingThereChangesNothing) {
  ServerProcess server;
  Told told;
  EXPECT_FALSE(server.begin_stop(told.say("stopping")));
  EXPECT_TRUE(told.lines.empty());
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
}

TEST(ServerProcessTest, ASecondStopFindsTheFirstUnderWay) {
  ServerProcess server;
  launched(server, false);
  Told told;
  // The first caller gets the job of ending the process and the second gets none, so two stops
  // cannot both go after the same process.
  ASSERT_TRUE(server.begin_stop(told.say("stopping")));
  EXPECT_FALSE(server.begin_stop(told.say("again")));
  EXPECT_EQ(told.lines, std::vector<std::string>{"stopping"});
}

// No stop is under way here, so end_start itself tells the failure and sets the status back to
// stopped.
TEST(ServerProcessTest, AFailedStartIsToldAndEndsAsStopped) {
  ServerProcess server;
  ASSERT_TRUE(server.claim_start([] {}));
  Told told;
  server.end_start(fail("no model"), told.say("start failed"));
  EXPECT_EQ(told.lines, std::vector<std::string>{"start failed"});
  EXPECT_EQ(server.status(), ServerStatus::kStopped);
}

// How an exit is told depends on the moment it is seen.
struct VerdictCase {
  const char* name;
  bool watched;
  bool ready;      // readiness was announced before the exit
  bool abandoned;  // the watch gave up on the process
  bool stopping;   // a stop is under way
  // Empty when the wait for the process failed and no code is known; the table expects such an
  // exit to count as a crash.
  std::optional<std::uint32_t> exit_code;
  ExitVerdict verdict;
  ServerStatus after;
};

class ExitVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ExitVerdictTest, IsDecidedByTheMomentOfTheExit) {
  const auto& row = GetParam();
  ServerProcess server;
  LaunchId launch = launched(server, row.watched);
  if (row.ready) server.announce_running(launch, [] {});
  if (row.abandoned) {
    ASSERT_TRUE(server.abandon(launch));
  }
  if (row.stopping) {
    ASSERT_TRUE(server.begin_stop([] {}));
  }
  // Read just before the exit, because unregister hands its tell the status from before its own
  // change. In the clean_exit row the tell sees kRunning while the status ends as kStopped.
  ServerStatus expected_before = server.status();

  std::vector<ExitVerdict> told;
  auto verdict =
      server.unregister(launch, row.exit_code, [&](ExitVerdict said, ServerStatus before) {
        told.push_back(said);
        EXPECT_EQ(before, expected_before);
      });
  EXPECT_EQ(verdict, row.verdict);
  EXPECT_EQ(told, std::vector<ExitVerdict>{row.verdict});
  EXPECT_EQ(server.status(), row.after);
  EXPECT_FALSE(server.registered());

  // With the present moment as the deadline the call gives what is already known instead of
  // waiting for more.
  auto news = server.wait_for_watch_news(launch, std::chrono::steady_clock::now());
  if (row.verdict == ExitVerdict::kForTheWatch) {
    // The watch gets the code of an exit that is its to judge, and 1 would take the place of an
    // unknown code. In the other rows it must hear of no exit at all, or one exit would be handled
    // twice.
    EXPECT_EQ(news.exit_code, row.exit_code.value_or(1));
  } else {
    EXPECT_EQ(news.exit_code, std::nullopt);
  }
}

// A stop under way outranks the watch and the exit code: even code 134 gives kAskedFor. Without a
// stop, a watched process leaves its exit to the watch, also with code 0 after readiness, or
// counts as abandoned once the watch gave up on it. Both keep the status at starting, since
// another launch may follow under the same claim. For an unwatched process the code decides: 0 is
// clean, another code or none is a crash.
INSTANTIATE_TEST_SUITE_P(
    Moments, ExitVerdictTest,
    ::testing::Values(VerdictCase{"clean_exit", false, true, false, false, 0u,
                                  ExitVerdict::kCleanExit, ServerStatus::kStopped},
                      VerdictCase{"crash", false, true, false, false, 139u, ExitVerdict::kCrash,
                                  ServerStatus::kStopped},
                      VerdictCase{"crash_before_readiness", false, false, false, false, 1u,
                                  ExitVerdict::kCrash, ServerStatus::kStopped},
                      VerdictCase{"failed_wait", false, true, false, false, std::nullopt,
                                  ExitVerdict::kCrash, ServerStatus::kStopped},
                      VerdictCase{"during_the_watch", true, false, false, false, 3u,
                                  ExitVerdict::kForTheWatch, ServerStatus::kStarting},
                      VerdictCase{"during_the_watch_after_readiness", true, true, false, false, 0u,
                                  ExitVerdict::kForTheWatch, ServerStatus::kStarting},
                      VerdictCase{"abandoned_by_the_watch", true, true, true, false, 137u,
                                  ExitVerdict::kAbandoned, ServerStatus::kStarting},
                      VerdictCase{"after_a_stop_request", false, true, false, true, 0u,
                                  ExitVerdict::kAskedFor, ServerStatus::kStopping},
                      VerdictCase{"crash_after_a_stop_request", false, true, false, true, 134u,
                                  ExitVerdict::kAskedFor, ServerStatus::kStopping},
                      VerdictCase{"during_the_watch_after_a_stop_request", true, false, false, true,
                                  0u, ExitVerdict::kAskedFor, ServerStatus::kStopping}),
    [](const auto& info) { return std::string(info.param.name); });

// Tries the steps that a launch or its watch might still take after the stop began. Each has to be
// refused without a tell, or the page could show a running server after "stopping".
TEST(ServerProcessTest, ReadinessIsNotAnnouncedOnceAStopIsUnderWay) {
  ServerProcess server;
  LaunchId launch = launched(server, true);
  ASSERT_TRUE(server.begin_stop([] {}));
  Told told;
  server.announce_running(launch, told.say("running"));
  EXPECT_FALSE(server.hand_over(launch, told.say("handed over")));
  EXPECT_FALSE(server.abandon(launch)) << "the stop ends it";
  EXPECT_FALSE(server.tell_unless_stopping(told.say("fallback")));
  EXPECT_TRUE(told.lines.empty());
  EXPECT_EQ(server.status(), ServerStatus::kStopping);
}

TEST(ServerProcessTest, AnOldLaunchCannotAnnounceTheNewOne) {
  ServerProcess server;
  LaunchId old_launch = launched(server, true);
  ASSERT_TRUE(server.abandon(old_launch));
  server.unregister(old_launch, 137u, [](ExitVerdict, ServerStatus) {});
  // No new claim_start is needed: the abandoned launch left the status at starting, so the claim
  // still holds. The second launch gets an id of its own, and a late announcement with the old id
  // is dropped.
  auto new_launch = server.register_launch(kProcess, "cpu", false, [] {});
  ASSERT_TRUE(new_launch);
  EXPECT_NE(*new_launch, old_launch);

  Told told;
  server.announce_running(old_launch, told.say("old running"));
  server.announce_running(*new_launch, told.say("new running"));
  EXPECT_EQ(told.lines, std::vector<std::string>{"new running"});
}

TEST(ServerProcessTest, TheWatchHearsOfAStopAtOnce) {
  ServerProcess server;
  LaunchId launch = launched(server, true);
  ASSERT_TRUE(server.begin_stop([] {}));
  // The stop came before this wait begins, so the call has to look at the state before it sleeps.
  // If it waited for a new signal, the test would hang for the hour.
  auto news = server.wait_for_watch_news(launch, std::chrono::steady_clock::now() + 1h);
  EXPECT_TRUE(news.stopping);
}

// A claim made through the copy shows in the original, so ServerProcess can be passed by value
// without splitting the status.
TEST(ServerProcessTest, CopiesShareOneState) {
  ServerProcess server;
  ServerProcess copy = server;
  ASSERT_TRUE(copy.claim_start([] {}));
  EXPECT_EQ(server.status(), ServerStatus::kStarting);
  EXPECT_EQ(status_text(server.status()), "starting");
}

}  // namespace
}  // namespace zelvoro
