/*
 * Tests LaunchFacts, which takes server output one line at a time and answers what went wrong,
 * what the GPU lines said and which start stages were reached. Recorded transcripts are replayed
 * through observe first, then small hand-written inputs pin the limits: how many lines are kept,
 * how long a line may be, and that stages only move forward. The last tests cover waiting for the
 * output streams to end and crash_report, which builds the user's message from an exit code and
 * the collected facts.
 */
#include "core/diagnosis/launch_facts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelvoro {
namespace {

std::vector<std::string> transcript_lines(const std::string& name) {
  // Binary mode hands over the bytes as recorded; only the newline that getline splits on is
  // removed.
  std::ifstream in(std::string(ZELVORO_TRANSCRIPTS_DIR) + "/" + name, std::ios::binary);
  // A file that does not open fails the test here but does not stop it: the function returns no
  // lines and the replay goes on with nothing observed.
  EXPECT_TRUE(in) << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What the built server's own output must tell, replayed line by line as its readers see it.
struct ReplayCase {
  const char* transcript;
  std::optional<FailureCause> cause;
  bool no_usable_gpu;
  // The complete sequence in the order it was told, so a repeated, missing or extra stage fails
  // the case.
  std::vector<StartStage> stages;
};

void PrintTo(const ReplayCase& row, std::ostream* out) { *out << row.transcript; }

class TranscriptReplayTest : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(TranscriptReplayTest, TellsCauseGpuAndStagesAsTheServerSaidThem) {
  std::vector<StartStage> stages;
  // The callback writes into the local vector, which is declared before facts and therefore
  // outlives it.
  LaunchFacts facts([&](StartStage stage) { stages.push_back(stage); });
  for (const auto& line : transcript_lines(GetParam().transcript)) facts.observe(line);
  EXPECT_EQ(facts.failure_cause(), GetParam().cause);
  EXPECT_EQ(facts.gpu().no_usable_gpu, GetParam().no_usable_gpu);
  EXPECT_EQ(stages, GetParam().stages);
}

using enum StartStage;
constexpr const char* kModels = "/home/user/zelvoro/models/";

// The stage lists show how far each start got: the taken port and the unknown flag end before any
// stage, while a bad model or a failed context allocation ends after kLoadingModel. Having no
// usable GPU is no failure cause: those servers still reach kListening.
INSTANTIATE_TEST_SUITE_P(
    BuiltServer, TranscriptReplayTest,
    ::testing::Values(
        ReplayCase{"built-cpu-start-request-sigterm.stderr",
                   std::nullopt,
                   false,
                   {kLoadingModel, kInitializing, kListening}},
        ReplayCase{"built-vulkan-no-device.stderr",
                   std::nullopt,
                   true,
                   {kLoadingModel, kInitializing, kListening}},
        ReplayCase{"built-vulkan-software-device.stderr",
                   std::nullopt,
                   false,
                   {kLoadingModel, kInitializing, kListening}},
        ReplayCase{
            "built-port-taken.stderr", FailureCause{FailureKind::kPortInUse, "45233"}, false, {}},
        ReplayCase{"built-missing-model.stderr",
                   FailureCause{FailureKind::kModelMissing, std::string(kModels) + "missing.gguf"},
                   false,
                   {kLoadingModel}},
        ReplayCase{"built-not-a-model.stderr",
                   FailureCause{FailureKind::kNotAModel,
                                "gguf_init_from_reader: invalid magic characters: 'this', "
                                "expected 'GGUF'"},
                   false,
                   {kLoadingModel}},
        ReplayCase{"built-unknown-flag.stderr",
                   FailureCause{FailureKind::kUnknownOption, "--no-such-flag"},
                   false,
                   {}},
        ReplayCase{"built-context-too-large.stderr",
                   FailureCause{FailureKind::kOutOfHostMemory,
                                "1.41.721.374 E llama_init_from_model: failed to initialize the "
                                "context: std::bad_alloc"},
                   false,
                   {kLoadingModel}},
        ReplayCase{"2026-vulkan-build-no-usable-device.stderr",
                   std::nullopt,
                   true,
                   {kLoadingModel, kInitializing, kListening}}),
    [](const auto& info) {
      std::string name = info.param.transcript;
      // gtest accepts only letters, digits and underscores in a test name, so the extension is cut
      // and dashes are replaced: "built-port-taken.stderr" becomes "built_port_taken". Two
      // transcripts that differ only after the first dot would clash.
      name = name.substr(0, name.find('.'));
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

TEST(LaunchFactsTest, KeepsOnlyTheLastLinesAndTheEarliestCauseAmongThem) {
  LaunchFacts facts;
  facts.observe("E srv start: couldn't bind HTTP server socket, hostname: 127.0.0.1, port: 1");
  // Exactly kKeptLines further lines are just enough to push the bind line out of the window.
  for (std::size_t i = 0; i < LaunchFacts::kKeptLines; ++i)
    facts.observe("slot update " + std::to_string(i));
  // The bind line has left the window: a server that ran for a while is not judged by its start.
  EXPECT_EQ(facts.failure_cause(), std::nullopt);

  facts.observe("E gguf_init_from_file: failed to open GGUF file '/m/a.gguf' (Permission denied)");
  facts.observe("E llama_init_from_model: failed to initialize the context: std::bad_alloc");
  auto cause = facts.failure_cause();
  // ASSERT stops the test here, because the next line dereferences the optional.
  ASSERT_TRUE(cause);
  // Both lines just observed name a cause. The earlier one wins, so the later bad_alloc does not
  // hide the file that could not be opened.
  EXPECT_EQ(cause->kind, FailureKind::kModelUnreadable);
  // The error lines count from the other end: asking for one returns the newest, not the line that
  // gave the cause.
  EXPECT_EQ(facts.last_error_lines(1),
            std::vector<std::string>{
                "E llama_init_from_model: failed to initialize the context: std::bad_alloc"});
}

TEST(LaunchFactsTest, AStageIsToldOnceAndNeverGoesBack) {
  std::vector<StartStage> stages;
  LaunchFacts facts([&](StartStage stage) { stages.push_back(stage); });
  // Repeated loading lines, even for another model, tell nothing new. The initializing line comes
  // after the listening one and is ignored as a step back; kInitializing must have been told
  // before kListening by then.
  for (const char* line :
       {"load_model: loading model 'a'", "load_model: loading model 'a'",
        "server_run_i: model loaded", "load_model: loading model 'b'",
        "listening on http://127.0.0.1:1", "load_model: initializing, n_slots"}) {
    facts.observe(line);
  }
  EXPECT_EQ(stages, (std::vector<StartStage>{StartStage::kLoadingModel, StartStage::kInitializing,
                                             StartStage::kListening}));
}

TEST(LaunchFactsTest, AnOverlongLineIsKeptWithoutCuttingACharacter) {
  LaunchFacts facts;
  // "错" is three bytes: the cut falls inside one of them.
  std::string line = "error: " + std::string(LaunchFacts::kLongestKeptLine - 8, 'x');
  // The prefix is 7 bytes and the x run kLongestKeptLine - 8, which makes kLongestKeptLine - 1
  // bytes. The first three-byte character therefore starts on the last byte allowed, and the line
  // ends 11 bytes over the limit.
  for (int i = 0; i < 4; ++i) line += "错";
  facts.observe(line);
  auto kept = facts.last_error_lines(1);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_LE(kept[0].size(), LaunchFacts::kLongestKeptLine);
  // Only one byte of that first character would fit, so the whole character is dropped and the
  // kept line is one byte shorter than the limit.
  EXPECT_EQ(kept[0], line.substr(0, LaunchFacts::kLongestKeptLine - 1));
}

TEST(LaunchFactsTest, WaitsForTheStreamsToEnd) {
  LaunchFacts facts;
  facts.stream_opened();
  facts.stream_opened();
  facts.stream_ended();
  // Two streams were opened and one has ended. A deadline of now makes this a check without a real
  // wait, and it must report that a stream is still open.
  EXPECT_FALSE(facts.wait_for_streams(std::chrono::steady_clock::now()));
  // The second stream ends on another thread, as it does with real output readers, so the wait
  // below may begin before or after it.
  std::thread reader([&] { facts.stream_ended(); });
  // The minute is only an upper bound for slow machines; the wait returns once the last stream has
  // ended.
  EXPECT_TRUE(facts.wait_for_streams(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
  // Destroying a thread that is still joinable terminates the program, which is why the check
  // above is an EXPECT and cannot skip this line.
  reader.join();
}

TEST(CrashReportTest, NamesTheCauseOrElseTheLastErrorLines) {
  LaunchFacts port;
  port.observe(
      "0.00.1 E srv start: couldn't bind HTTP server socket, hostname: 127.0.0.1, port: 58193");
  // A known cause takes the place of both the general advice and the quoted error lines. The exit
  // code appears in decimal and as eight hex digits.
  EXPECT_EQ(crash_report(1, &port),
            "llama-server 异常退出\n退出码: 1 (0x00000001)\nAPI 端口 58193 "
            "已被其他程序占用。请关闭占用该端口的程序，或在「设置」中更换 API 端口。");

  LaunchFacts unknown;
  unknown.observe("0.00.1 I srv load_model: loading model 'a'");
  unknown.observe("0.00.2 E something odd happened");
  unknown.observe("0.00.3 I srv operator(): cleaning up before exit...");
  EXPECT_EQ(crash_report(3, &unknown),
            "llama-server 异常退出\n退出码: 3 (0x00000003)\n"
            "请检查模型兼容性或切换到 CPU 模式。\n"
            "服务器最后的错误输出:\n0.00.2 E something odd happened");
  // With no facts at all, the report ends after the advice and has no heading for error output.
  EXPECT_EQ(crash_report(3, nullptr),
            "llama-server 异常退出\n退出码: 3 (0x00000003)\n请检查模型兼容性或切换到 CPU 模式。");
}

}  // namespace
}  // namespace zelvoro
