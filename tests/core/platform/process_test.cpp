/*
 * Checks how child processes are started, watched, opened by id and ended, mainly by running a
 * fake server whose behaviour a small script sets. The fixture installs that program in a scratch
 * folder; a test writes the script before the launch, reads the child's pipes and then waits for
 * its exit code. Where a test acts on a running child through a ProcessRef, it first reads up to
 * an announced line, so the request cannot come too early. The signal name and Windows quoting
 * tests at the end start no process and compare plain values.
 */
#include "core/platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/paths.h"
#include "core/platform/system_error.h"
#include "core/platform/windows_command_line.h"
#include "support/fake_server_folder.h"
#include "support/watched_process.h"
#include "support/wine.h"

namespace zelvoro::platform {
namespace {

using namespace std::chrono_literals;
using zelvoro::testing::ScratchFolder;

#ifdef _WIN32
constexpr std::uint32_t kAccessViolationExit = 0xC0000005u;
constexpr std::uint32_t kTerminatedExit = 1;
#else
// An end by signal is reported as 128 plus the signal's number: 139 for SIGSEGV, 137 for SIGKILL.
constexpr std::uint32_t kAccessViolationExit = 128 + 11;  // SIGSEGV
constexpr std::uint32_t kTerminatedExit = 128 + 9;        // SIGKILL
#endif

class ProcessTest : public ::testing::Test {
 protected:
  // The script must be on disk before the launch, since the program acts on it as soon as it runs.
  // The caller owns the returned child.
  ChildProcess spawn(const std::string& script, const std::vector<std::string>& arguments = {}) {
    zelvoro::testing::write_fake_script(folder_.path(), script);
    auto child = spawn_process(program_, arguments);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  // Returns only once the writing ends are closed, so it suits scripts that exit; after `stay` it
  // would wait on. A failed read ends the text as well and then shows as a mismatch in the caller.
  static std::string read_all(PipeReader& pipe) {
    std::string text;
    char buffer[256];
    for (;;) {
      auto count = pipe.read_some(buffer, sizeof buffer);
      if (!count || *count == 0) return text;
      text.append(buffer, *count);
    }
  }

  // Reads until `text` has arrived, so the child is known to have got that far.
  static void read_until(PipeReader& pipe, const std::string& text) {
    std::string seen;
    char buffer[256];
    // The whole text so far is searched, not the last piece, because one line may arrive split
    // over two reads, such as `igno` and `ring`.
    while (seen.find(text) == std::string::npos) {
      auto count = pipe.read_some(buffer, sizeof buffer);
      ASSERT_TRUE(count && *count > 0) << "stream ended before " << text;
      seen.append(buffer, *count);
    }
  }

  // Must stay above program_, whose initialiser installs the fake server into this folder: members
  // are initialised in the order of their declaration.
  ScratchFolder folder_;
  std::filesystem::path program_ = zelvoro::testing::install_fake_server(folder_.path());
};

TEST_F(ProcessTest, EachArgumentArrivesUnchangedAsOneArgument) {
  // Covers what a command line could split, drop or alter: blanks, a tab, quotes, backslashes
  // before a quote or at the end, an empty argument and text outside ASCII.
  std::vector<std::string> arguments{
      "plain",     "two words", "quote\"inside", "trailing\\", "back\\\\\"", "C:\\my dir\\",
      "tab\there", "",          "模型 ü.gguf",   "-m"};
  ChildProcess child = spawn("write-args args.txt\nexit 0\n", arguments);
  ASSERT_EQ(child.wait().value(), 0u);

  std::string expected;
  // One line per argument: `two words` split in two would add a line, and a lost empty argument
  // would remove one.
  for (const auto& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(zelvoro::testing::read_text_file(folder_.path() / "llama" / "args.txt"), expected);
}

TEST_F(ProcessTest, ProgramInAFolderWithChineseAndBlanksStarts) {
  auto folder = folder_.path() / path_from_utf8("服务 目录");
  auto program = zelvoro::testing::install_fake_server(folder);
  zelvoro::testing::write_fake_script(folder, "out started\nexit 0\n");
  auto child = spawn_process(program, {});
  ASSERT_TRUE(child) << child.error();
  auto out = child->take_stdout();
  EXPECT_EQ(read_all(*out), "started\n") << "the script beside it was not found";
  EXPECT_EQ(child->wait().value(), 0u);
}

TEST_F(ProcessTest, OutputStreamsArriveOnTheirOwnPipesAndInputIsEmpty) {
  ChildProcess child = spawn("out to stdout\nerr to stderr\necho-stdin\nexit 0\n");
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_FALSE(child.take_stdout()) << "a pipe end is handed out once";

  // Reading one pipe to its end before the other works because both outputs are tiny. With enough
  // text to fill the stdout pipe the child would block there, keep stderr open, and this call
  // would not return.
  EXPECT_EQ(read_all(*err), "to stderr\n");
  EXPECT_EQ(read_all(*out), "to stdout\nstdin: 0 bytes\n");
  EXPECT_EQ(child.wait().value(), 0u);
}

struct ExitCase {
  const char* name;
  const char* script;
  std::uint32_t code;
};

class ProcessExitTest : public ProcessTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ProcessExitTest, WaitGivesTheExitCodeAsUnsigned) {
  ChildProcess child = spawn(GetParam().script);
  EXPECT_EQ(child.wait().value(), GetParam().code);
  // Asked again once the process is gone, the answer stays the same.
  EXPECT_EQ(child.try_wait().value(), std::optional<std::uint32_t>(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(Codes, ProcessExitTest,
                         ::testing::Values(ExitCase{"clean", "exit 0\n", 0},
                                           ExitCase{"failure", "exit 7\n", 7},
                                           ExitCase{"crash", "crash\n", kAccessViolationExit}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, TryWaitAnswersNothingWhileRunningAndTerminateEndsIt) {
  ChildProcess child = spawn("stay\n");
  auto running = child.try_wait();
  ASSERT_TRUE(running) << running.error();
  // The outer result says whether the question could be answered; the optional inside stays empty
  // while the process runs.
  EXPECT_FALSE(running->has_value());

  ASSERT_TRUE(child.terminate());
  EXPECT_EQ(child.wait().value(), kTerminatedExit);
  EXPECT_TRUE(child.terminate()) << "ending a process that is already gone is no error";
}

TEST_F(ProcessTest, MissingProgramGivesTheSystemText) {
  auto child = spawn_process(folder_.path() / "no-such-program", {});
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find(" (os error "), std::string::npos) << child.error();
#ifdef _WIN32
  // Windows words this message in the system's language, so the expected text is taken from
  // os_error_text instead of being written out.
  EXPECT_EQ(child.error(), os_error_text(2));  // ERROR_FILE_NOT_FOUND
#else
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
#endif
}

TEST_F(ProcessTest, StopStepsForceAProcessThatIgnoresThePoliteRequest) {
  // `ignore-stop` comes before `out`, so once `ignoring` has arrived the child already disregards
  // the request. Sent earlier, the request could still end it.
  ChildProcess child = spawn("ignore-stop\nout ignoring\nstay\n");
  auto out = child.take_stdout();
  read_until(*out, "ignoring");
  ProcessRef ref = child.ref();
  EXPECT_EQ(ref.id(), child.id());

  request_process_end(ref);
  EXPECT_FALSE(wait_for_process_end(ref, 300ms)) << "the polite request was ignored";
  EXPECT_FALSE(child.try_wait().value().has_value());

  force_process_end(ref);
  EXPECT_TRUE(wait_for_process_end(ref, 10s));
  EXPECT_EQ(child.wait().value(), kTerminatedExit);
}

// On Windows the polite request is Ctrl+C on the server's own console, which the stand-in
// answers as llama-server does; this shows that it reaches the process and nobody else.
TEST_F(ProcessTest, PoliteRequestEndsACooperativeProcessAndItIsThenGone) {
  ChildProcess child = spawn("out up\nstay\n");
  auto out = child.take_stdout();
  read_until(*out, "up");
  ProcessRef ref = child.ref();

  request_process_end(ref);
  EXPECT_TRUE(wait_for_process_end(ref, 20s));
  EXPECT_EQ(child.wait().value(), 0u);
  EXPECT_TRUE(wait_for_process_end(ref, 0ms));
  // The id may belong to someone else by now; the handle keeps these from reaching it.
  request_process_end(ref);
  force_process_end(ref);
}

// A recorded process is taken for the same process only with the same start marker: an id
// that has been reused names another process.
TEST_F(ProcessTest, OpenProcessRecognisesAProcessOnlyByItsIdAndStartMarker) {
  ChildProcess child = spawn("out up\nstay\n");
  auto out = child.take_stdout();
  read_until(*out, "up");
  auto marker = process_start_marker(child.ref());
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_FALSE(marker->empty());
  EXPECT_EQ(process_start_marker(child.ref()).value(), *marker) << "the marker is stable";

  auto opened = open_process(child.id(), *marker);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->id(), child.id());
  EXPECT_EQ(open_process(child.id(), *marker + "0"), std::nullopt) << "another start time";
  // Id 0 is refused even with a genuine marker; on POSIX, kill() with 0 would address the caller's
  // whole process group.
  EXPECT_EQ(open_process(0, *marker), std::nullopt);

  // The opened hold reaches the process: it can end it.
  force_process_end(*opened);
  // wait() must come before the last lookup: on POSIX an ended child keeps its id until its parent
  // has waited for it.
  EXPECT_EQ(child.wait().value(), kTerminatedExit);
  EXPECT_EQ(open_process(child.id(), *marker), std::nullopt) << "an ended process is not found";
}

// Launches happen on short-lived threads (a start task); the server must not end with the
// thread that launched it, only with the program.
TEST_F(ProcessTest, AChildOutlivesTheThreadThatLaunchedIt) {
  // The pause lets the launching thread end while the child still runs, so `still here` is printed
  // by a child that has outlived it.
  zelvoro::testing::write_fake_script(folder_.path(),
                                      "out up\nsleep 300\nout still here\nexit 0\n");
  std::optional<ChildProcess> child;
  std::thread([&] {
    auto spawned = spawn_process(program_, {});
    if (spawned) child = std::move(*spawned);
  }).join();
  ASSERT_TRUE(child);
  auto out = child->take_stdout();
  EXPECT_EQ(read_all(*out), "up\nstill here\n");
  EXPECT_EQ(child->wait().value(), 0u);
}

// A router's model servers are its own children. When the launch contains its descendants,
// what it leaves behind when it ends (even a process that ignores every polite request) is
// ended when the launch's hold lets go: at once and counted through end_descendants, or
// with the process's close.
class ContainedLaunchTest : public ProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ContainedLaunchTest, WhatTheLaunchLeftRunningEndsWhenItsHoldLetsGo) {
  bool counted = GetParam();
  zelvoro::testing::write_text_file(folder_.path() / "llama" / "stubborn.script",
                                    "ignore-stop\nstay\n");
  zelvoro::testing::write_fake_script(folder_.path(),
                                      "child stubborn.script\nchild stubborn.script\nexit 0\n");
  auto spawned = spawn_process(program_, {}, {.contain_descendants = true});
  ASSERT_TRUE(spawned) << spawned.error();
  ChildProcess child = std::move(*spawned);
  auto out = child.take_stdout();
  // The copies write to the null device, so the stream ends with the launched process.
  std::string text = read_all(*out);
  std::vector<std::unique_ptr<zelvoro::testing::WatchedProcess>> copies;
  // Picks the number after each `child `, which is six characters long. With the lines `child 41`
  // and `child 42` it matches at 0 and 9; stoul stops at the line end and gives 41, then 42.
  for (std::size_t at = 0; (at = text.find("child ", at)) != std::string::npos; at += 6) {
    auto pid = static_cast<std::uint32_t>(std::stoul(text.substr(at + 6)));
    ASSERT_NE(pid, 0u) << text;
    copies.push_back(std::make_unique<zelvoro::testing::WatchedProcess>(pid));
    ASSERT_TRUE(copies.back()->valid());
  }
  ASSERT_EQ(copies.size(), 2u) << text;
  ASSERT_EQ(child.wait().value(), 0u);
  // Without this check the test would also pass if the copies had ended together with the launched
  // process.
  for (const auto& copy : copies) ASSERT_TRUE(copy->alive()) << "left running by the launch";

  if (counted) {
    EXPECT_EQ(child.end_descendants(), 2u);
    EXPECT_EQ(child.end_descendants(), 0u) << "a later call finds none";
  } else {
    child.close();
  }
  for (const auto& copy : copies) {
    EXPECT_TRUE(copy->ends_within(5000)) << "a descendant outlived the launch's hold";
    if (copy->alive()) copy->kill();
  }
}

INSTANTIATE_TEST_SUITE_P(HowTheHoldLetsGo, ContainedLaunchTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "EndDescendants" : "Close");
                         });

#ifdef __linux__
TEST_F(ProcessTest, AProcessStartedBelowThisProgramRunsFiveNiceStepsLower) {
  // nice(1) without arguments prints the niceness it runs with.
  auto niceness = [](SpawnOptions options) {
    auto child = spawn_process("/usr/bin/nice", {}, options);
    EXPECT_TRUE(child) << child.error();
    if (!child) return -100;
    auto out = child->take_stdout();
    std::string text = read_all(*out);
    auto code = child->wait();
    EXPECT_TRUE(code && *code == 0u);
    return std::stoi(text);
  };
  const int usual = niceness({});
  // 19 is the highest niceness, so a baseline of 0 gives 5 but one of 17 gives 19, not 22.
  EXPECT_EQ(niceness({.below_this_program = true}), std::min(usual + 5, 19));
  EXPECT_EQ(niceness({.contain_descendants = true, .below_this_program = true}),
            std::min(usual + 5, 19));
}
#endif

#ifndef _WIN32
// A code names a signal only as 128 plus a known number: 139 is 11, 134 is 6, 143 is 15. 128 would
// be signal 0, which does not exist, and 0xC0000005 shows that being above 128 is not enough.
TEST(ExitCodeSignalNameTest, NamesSignalEndsOnly) {
  EXPECT_EQ(exit_code_signal_name(139), "SIGSEGV");
  EXPECT_EQ(exit_code_signal_name(134), "SIGABRT");
  EXPECT_EQ(exit_code_signal_name(143), "SIGTERM");
  EXPECT_EQ(exit_code_signal_name(128), std::nullopt);
  EXPECT_EQ(exit_code_signal_name(1), std::nullopt);
  EXPECT_EQ(exit_code_signal_name(0xC0000005u), std::nullopt);
}
#endif

struct QuotingCase {
  const wchar_t* argument;
  const wchar_t* command_line;
};

class WindowsQuotingTest : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(WindowsQuotingTest, ArgumentIsQuotedSoThatParsingGivesItBack) {
  std::wstring line = L"prog";
  append_windows_argument(line, GetParam().argument);
  EXPECT_EQ(line, std::wstring(L"prog ") + GetParam().command_line);
}

// Backslashes are special only before a quote: `C:\a\b` stays as it is, while the last one in
// `C:\my dir\` is doubled so that it does not escape the closing quote. In `a\"b` the backslash is
// doubled and the quote gets its own, three in a row. An empty argument needs `""`, or it would
// vanish.
INSTANTIATE_TEST_SUITE_P(Rules, WindowsQuotingTest,
                         ::testing::Values(QuotingCase{L"/PID", L"/PID"},
                                           QuotingCase{L"PID eq 42", L"\"PID eq 42\""},
                                           QuotingCase{L"", L"\"\""},
                                           QuotingCase{L"C:\\a\\b", L"C:\\a\\b"},
                                           QuotingCase{L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
                                           QuotingCase{L"say \"hi\"", L"\"say \\\"hi\\\"\""},
                                           QuotingCase{L"a\\\"b", L"\"a\\\\\\\"b\""},
                                           QuotingCase{L"tab\there", L"\"tab\there\""}));

}  // namespace
}  // namespace zelvoro::platform
