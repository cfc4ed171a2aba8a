/*
 * Feeds scripted chunks and read failures through pump_lines and checks which log lines, start-up
 * lines and readiness events come out. ScriptedStream plays the part of the system's read, and
 * PumpTest holds one recording emitter and one set of readiness flags, which the readers of a test
 * share, so that two streams can complete readiness together. The last two suites leave the pump
 * out and call check_ready_markers directly, first with sequences of lines and then with single
 * signs at many offsets.
 */
#include "core/server/output_pump.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/platform/program_text.h"
#include "core/server/readiness.h"
#include "core/text/utf8.h"
#include "support/recording_emitter.h"

namespace zelvoro {
namespace {

using zelvoro::testing::RecordingEmitter;

// One answer of the stream: bytes, or a read failure.
struct Chunk {
  std::string bytes;
  bool fails = false;
};

// The bytes stay empty because reader() tests `fails` first and does not look at them.
Chunk failure() { return Chunk{"", true}; }

// A stream that gives its chunks in order and then ends.
class ScriptedStream {
 public:
  explicit ScriptedStream(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) {}

  // The callable holds a pointer to this object, so the stream must outlive the pump that reads
  // it. Position and remaining bytes live in the object too: a second reader would go on where the
  // first stopped.
  ReadSome reader() {
    return [this](char* buffer, std::size_t size) -> Result<std::size_t> {
      ++reads_;
      // Zero bytes mean the end, and later calls give zero again because next_ no longer moves. A
      // chunk with no bytes that does not fail would look the same to the pump, so tables should
      // not contain one.
      if (next_ == chunks_.size()) return std::size_t{0};
      Chunk& chunk = chunks_[next_];
      if (chunk.fails) {
        // One read uses up the failure, so the chunk behind it can still be delivered.
        ++next_;
        return fail("Input/output error (os error 5)");
      }
      // A chunk larger than the caller's buffer is handed out in pieces: the front is copied and
      // erased, and next_ moves once nothing is left. A small chunk is not topped up from the next
      // one, so the borders between chunks are also borders between reads.
      std::size_t count = std::min(size, chunk.bytes.size());
      chunk.bytes.copy(buffer, count);
      chunk.bytes.erase(0, count);
      if (chunk.bytes.empty()) ++next_;
      return count;
    };
  }
  // Counts each call of the reader, including those that fail or find the end.
  int reads() const { return reads_; }

 private:
  std::vector<Chunk> chunks_;
  std::size_t next_ = 0;
  int reads_ = 0;
};

class PumpTest : public ::testing::Test {
 protected:
  // Each call builds a new AppContext around the same events_ and readiness_, so pumps that run
  // one after another in a test add to one recording. `lines` stays null for a reader that keeps
  // no start-up lines.
  ReaderSetup setup(OutputStream stream, std::shared_ptr<StartupLines> lines = nullptr) {
    AppContext app;
    app.events = events_;
    return ReaderSetup{stream, "cpu", readiness_, app, std::move(lines), nullptr};
  }

  std::shared_ptr<RecordingEmitter> events_ = std::make_shared<RecordingEmitter>();
  std::shared_ptr<ReadinessFlags> readiness_ = std::make_shared<ReadinessFlags>(0);
};

struct PumpCase {
  const char* name;
  OutputStream stream;
  std::vector<Chunk> chunks;
  std::vector<std::string> logs;
};

// PumpTest is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PumpLinesTest : public PumpTest, public ::testing::WithParamInterface<PumpCase> {};

TEST_P(PumpLinesTest, ForwardsEachLineAsItsLogText) {
  ScriptedStream stream(GetParam().chunks);
  pump_lines(stream.reader(), setup(GetParam().stream));
  EXPECT_EQ(events_->logs(), GetParam().logs);
}

const std::string kLongLine(20000, 'x');
// "D:\你好\a.gguf" as a Chinese Windows server prints it (GBK): shown as the platform reads
// such a line (program_text_test.cpp).
const std::string kGbkPath = "model D:\\\xC4\xE3\xBA\xC3\\a.gguf";
// FF stands at index 8190 and FE at 8191. The table cuts this line at 8191, so the first read ends
// with FF and the second begins with FE: the pump has to join the pieces before it converts the
// line, or the text would differ from that of the whole line.
const std::string kCutLine = std::string(8190, 'x') + "\xFF\xFEy";

// Where a line is not valid UTF-8, the expected text is computed with text_from_program_output,
// since it depends on the platform. In the split case "ab", "c\nde" and "f\n" join to "abc" and
// "def". In the last case "first" was complete before the failure and is kept, "part" is lost with
// it, and reading goes on with "rest" as a new line.
INSTANTIATE_TEST_SUITE_P(
    Cases, PumpLinesTest,
    ::testing::Values(
        PumpCase{"stderr_prefixed",
                 OutputStream::kStandardError,
                 {{"a\nb\n"}},
                 {"[stderr] a", "[stderr] b"}},
        PumpCase{"stdout_unchanged", OutputStream::kStandardOutput, {{"a\nb\n"}}, {"a", "b"}},
        PumpCase{"crlf_ending_removed", OutputStream::kStandardOutput, {{"abc\r\n"}}, {"abc"}},
        PumpCase{"only_one_cr_removed", OutputStream::kStandardOutput, {{"abc\r\r\n"}}, {"abc\r"}},
        PumpCase{"empty_stderr_line", OutputStream::kStandardError, {{"\n"}}, {"[stderr] "}},
        PumpCase{"last_line_without_newline",
                 OutputStream::kStandardOutput,
                 {{"one\nlast"}},
                 {"one", "last"}},
        PumpCase{"invalid_utf8_shown_with_replacements",
                 OutputStream::kStandardError,
                 {{"before\n" + kGbkPath + "\nafter\n"}},
                 {"[stderr] before", "[stderr] " + platform::text_from_program_output(kGbkPath),
                  "[stderr] after"}},
        PumpCase{"invalid_utf8_in_a_line_cut_by_the_buffer",
                 OutputStream::kStandardOutput,
                 {{kCutLine.substr(0, 8191)}, {kCutLine.substr(8191) + "\n"}},
                 {platform::text_from_program_output(kCutLine)}},
        PumpCase{"utf8_kept", OutputStream::kStandardOutput, {{"模型已加载\n"}}, {"模型已加载"}},
        PumpCase{"line_split_across_reads",
                 OutputStream::kStandardOutput,
                 {{"ab"}, {"c\nde"}, {"f\n"}},
                 {"abc", "def"}},
        PumpCase{"line_longer_than_the_buffer",
                 OutputStream::kStandardOutput,
                 {{kLongLine + "\nnext\n"}},
                 {kLongLine, "next"}},
        PumpCase{"failed_read_drops_the_cut_line_only",
                 OutputStream::kStandardOutput,
                 {{"first\npart"}, failure(), {"rest\nlast\n"}},
                 {"first", "rest", "last"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PumpTest, RepeatedReadFailuresGiveTheStreamUpInsteadOfSpinning) {
  // The list has to be longer than kReadFailuresBeforeGivingUp. With fewer failures the end of the
  // stream would stop the pump, and the test would no longer show that it gives up by itself.
  std::vector<Chunk> failures(100, failure());
  ScriptedStream stream(failures);
  pump_lines(stream.reader(), setup(OutputStream::kStandardError));
  EXPECT_EQ(stream.reads(), kReadFailuresBeforeGivingUp);
  EXPECT_TRUE(events_->logs().empty());
}

TEST_F(PumpTest, BufferedReaderKeepsBareLinesUntilTheBufferIsClosed) {
  auto lines = std::make_shared<StartupLines>();
  ScriptedStream first({{"ggml_vulkan: error\n"}});
  pump_lines(first.reader(), setup(OutputStream::kStandardError, lines));
  // Bare means without the "[stderr] " that the log event of the same line carries.
  EXPECT_EQ(lines->lines, std::vector<std::string>{"ggml_vulkan: error"});

  // pump_lines has returned at the end of the first stream, so no reader is at work while the flag
  // changes. The second pump gets the same buffer and has to leave it as it is.
  lines->closed = true;
  ScriptedStream later({{"after the check\n"}});
  pump_lines(later.reader(), setup(OutputStream::kStandardError, lines));
  EXPECT_EQ(lines->lines, std::vector<std::string>{"ggml_vulkan: error"});
  EXPECT_EQ(events_->logs().back(), "[stderr] after the check") << "still forwarded to the page";
}

// Each line has bytes that are not UTF-8 beside its sign. The signs themselves are plain ASCII and
// have to be found all the same, and the buffer has to receive the converted text, not the raw
// bytes, so that it holds valid UTF-8.
TEST_F(PumpTest, ALineThatIsNotUtf8StillCountsForReadinessAndTheStartUpCheck) {
  auto lines = std::make_shared<StartupLines>();
  const std::string listening = "listening on http://127.0.0.1:8080 \xFF";
  ScriptedStream err({{"main: model loaded from D:\\\xC4\xE3\xBA\xC3\n" + listening + "\n"}});
  pump_lines(err.reader(), setup(OutputStream::kStandardError, lines));
  EXPECT_EQ(events_->payloads("status-event"), std::vector<nlohmann::json>{"running"});
  ASSERT_EQ(lines->lines.size(), 2u);
  EXPECT_EQ(lines->lines[1], platform::text_from_program_output(listening));
  EXPECT_TRUE(is_valid_utf8(lines->lines[1]));
}

// Standard error gives "model loaded" and the idle slots, which stay in the shared flags until
// standard output brings "listening on". With separate flags for each stream neither would become
// ready.
TEST_F(PumpTest, MarkersSpreadOverBothStreamsCompleteReadinessOnce) {
  ScriptedStream err({{"main: model loaded\nsrv  update_slots: all slots are idle\n"}});
  ScriptedStream out({{"server is listening on http://127.0.0.1:8080\n"}});
  pump_lines(err.reader(), setup(OutputStream::kStandardError));
  pump_lines(out.reader(), setup(OutputStream::kStandardOutput));
  EXPECT_EQ(events_->payloads("backend-event"), std::vector<nlohmann::json>{"cpu"});
  EXPECT_EQ(events_->payloads("status-event"), std::vector<nlohmann::json>{"running"});
  EXPECT_EQ(events_->events().back().name, "status-event") << "backend-event comes first";
}

// Lines in order; `ready_at` is the index of the line that completes readiness, or -1.
struct ReadinessCase {
  const char* name;
  std::vector<std::string> lines;
  int ready_at;
};

class ReadinessTest : public ::testing::TestWithParam<ReadinessCase> {};

// The recording is looked at after each line, and the first line that leaves an event in it counts
// as ready_at. The loop still runs to the last line, so a second announcement would show up in the
// comparison with exactly two events.
TEST_P(ReadinessTest, RunningIsAnnouncedOnceAtTheLineThatCompletesTheSigns) {
  auto events = std::make_shared<RecordingEmitter>();
  AppContext app;
  app.events = events;
  ReadinessFlags flags(0);
  int ready_at = -1;
  for (std::size_t i = 0; i < GetParam().lines.size(); ++i) {
    check_ready_markers(GetParam().lines[i], flags, app, "vulkan");
    if (ready_at < 0 && !events->events().empty()) ready_at = static_cast<int>(i);
  }
  EXPECT_EQ(ready_at, GetParam().ready_at);
  if (ready_at >= 0) {
    EXPECT_EQ(events->events(), (std::vector<zelvoro::testing::RecordedEvent>{
                                    {"backend-event", "vulkan"}, {"status-event", "running"}}));
  } else {
    EXPECT_TRUE(events->events().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signs, ReadinessTest,
    ::testing::Values(
        ReadinessCase{
            "three_signs_as_older_servers_print_them",
            {"main: HTTP server is listening, hostname: 127.0.0.1, port: 8080",
             "main: model loaded",
             "main: server is listening on http://127.0.0.1:8080 - starting the main loop",
             "srv  update_slots: all slots are idle", "srv  update_slots: all slots are idle"},
            2},
        ReadinessCase{"listening_after_model_loaded_as_newer_servers_print_them",
                      {"I srv  llama_server: model loaded",
                       "I srv  llama_server: listening on http://127.0.0.1:8080", "I slot x"},
                      1},
        ReadinessCase{"listening_before_model_loaded_is_not_enough",
                      {"listening on http://127.0.0.1:8080", "model loaded", "more output"},
                      -1},
        ReadinessCase{"listening_before_and_idle_slots_after",
                      {"listening on", "model loaded", "slots are idle"},
                      2},
        ReadinessCase{"capitals_count", {"ALL SLOTS ARE IDLE", "Listening On", "MODEL LOADED"}, 2},
        ReadinessCase{
            "one_line_with_every_sign",
            {"model loaded, listening on, all slots are idle", "model loaded", "listening on"},
            0},
        ReadinessCase{"no_idle_slots_and_no_listening", {"model loaded", "slots are busy"}, -1},
        ReadinessCase{"model_loaded_twice_then_listening_on",
                      {"model loaded", "model loaded", "listening on"},
                      2},
        ReadinessCase{"update_slots_is_not_all_slots",
                      {"model loaded", "slot update_slots: id  0 | task 42 | n_past = 7",
                       "main: HTTP server is listening, hostname: 127.0.0.1"},
                      -1},
        ReadinessCase{"mixed_case", {"MoDeL LoAdEd", "srv LISTENING ON http://h:1"}, 1},
        ReadinessCase{"signs_at_the_very_end", {"x: model loaded", "y: listening on"}, 1},
        ReadinessCase{
            "signs_cut_short", {"model loade", "listening o", "all slot", "slots are idl"}, -1},
        ReadinessCase{"a_nul_is_not_a_space",
                      {"model loaded", std::string("listening\0on", 12),
                       std::string("all\0slots", 9), std::string("slots\0are idle", 14)},
                      -1},
        ReadinessCase{"signs_inside_longer_words",
                      {"overall slotsy", "remodel loaded.", "glistening only"},
                      2}),
    [](const auto& info) { return std::string(info.param.name); });

// The search looks at sixteen starting places at a time and treats the end of a line apart:
// each sign, at every place in lines of every length around those blocks, is found, and a
// sign with one letter wrong is not.
TEST(ReadinessSearchTest, FindsEachSignAtEveryPlaceOfTheLine) {
  struct Missing {
    std::string sign;
    // The flags set before the line is checked, chosen so that the sign in the line is the one
    // still missing.
    std::uint32_t others;
  };
  // "slots are idle" and "all slots" both count as kSlotsIdle, so their two rows start from the
  // same flags. Mixed case in the table checks at the same time that letters match in either case.
  const Missing cases[] = {{"model loaded", kListeningOn | kSlotsIdle},
                           {"LISTENING ON", kModelLoaded | kSlotsIdle},
                           {"Slots Are Idle", kModelLoaded | kListeningOn},
                           {"all slots", kModelLoaded | kListeningOn}};
  for (const auto& [sign, others] : cases) {
    for (std::size_t before = 0; before <= 40; ++before) {
      // `after` takes the values 0, 3 and so on up to 18. With the 12 letters of "model loaded"
      // the lines run from 12 to 40 + 12 + 18 = 70 characters, so the sign also falls across block
      // borders and at the very end of a line.
      for (std::size_t after = 0; after <= 20; after += 3) {
        const std::string line = std::string(before, 'x') + sign + std::string(after, 'y');
        std::string wrong = line;
        // Replaces the last letter of the sign, so a search that compares all but the end would be
        // caught. With 3 letters before "all slots" that is index 3 + 9 - 1 = 11.
        wrong[before + sign.size() - 1] = '_';

        auto events = std::make_shared<RecordingEmitter>();
        AppContext app;
        app.events = events;
        ReadinessFlags flags(others);
        // The wrong line goes first on the same flags. If it set the missing flag, events would
        // appear here already; since it must not, the correct line that follows has to complete
        // readiness by itself.
        check_ready_markers(wrong, flags, app, "cpu");
        EXPECT_TRUE(events->events().empty()) << wrong;
        check_ready_markers(line, flags, app, "cpu");
        EXPECT_EQ(events->payloads("status-event"), std::vector<nlohmann::json>{"running"}) << line;
      }
    }
  }
}

}  // namespace
}  // namespace zelvoro
