// The router's real output, recorded from our built llama-server by
// scripts/record-transcripts.mjs: its own lines, its model servers' lines, its event stream and
// its model lists, read the way Zelvoro reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/router/event_stream.h"
#include "core/router/model_board.h"
#include "core/router/router_answers.h"
#include "core/router/router_lines.h"
#include "core/server/readiness.h"
#include "support/recording_emitter.h"

namespace zelvoro {
namespace {

// Binary mode keeps the line ends as they were recorded on every platform. A file that cannot be
// opened gives an empty text rather than an error.
std::string transcript(const std::string& name) {
  std::ifstream in(std::filesystem::path(ZELVORO_TRANSCRIPTS_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at line feeds and drops them. Empty lines are kept, a last line without a line feed still
// counts, and a carriage return would stay at the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A board for the recorded router's models, fed its output as the readers and the follower
// would: the lines first (stderr, then the model servers'), then the event stream.
class RouterTranscriptTest : public ::testing::Test {
 protected:
  // Plays back one recording, whose three files share the name between "router-" and their
  // extension. The board must begin before the first line is read, since the lines and the events
  // both change what it knows.
  void replay(const std::string& name, std::vector<ServedModel> models) {
    ModelBoard::Setup setup;
    setup.models = std::move(models);
    setup.backend = "cpu";
    setup.app.events = emitter_;
    board_.begin(std::move(setup));
    RouterLines reading(board_);
    std::string shown;
    for (const auto& line : lines_of(transcript("router-" + name + ".stderr"))) {
      shown.clear();
      // Standard error must hold only the router's own lines and standard output only its model
      // servers' lines, so one line on the wrong side fails the test and is printed.
      EXPECT_TRUE(reading.read(OutputStream::kStandardError, line, shown)) << line;
      if (reading_ready(line)) listening_lines_.push_back(line);
    }
    for (const auto& line : lines_of(transcript("router-" + name + ".stdout"))) {
      shown.clear();
      EXPECT_FALSE(reading.read(OutputStream::kStandardOutput, line, shown)) << line;
      shown_.push_back(shown);
    }
    EventStreamReader events;
    events.feed(transcript("router-" + name + ".sse"), [&](const StreamEvent& event) {
      auto status = parse_model_event(event.data);
      // A failed assertion returns from this callback only: the event is not applied, but the
      // replay goes on with the next one.
      ASSERT_TRUE(status) << event.data;
      board_.apply_event(*status);
    });
  }
  // Ends the board here so that this also happens when an assertion leaves a test early, and for
  // the test that begins the board without replay.
  ~RouterTranscriptTest() override { board_.end(); }

  // Tells whether this one line completes readiness. The flags start with the model loaded and the
  // slots idle, so they equal kReady only if the line supplies what is still missing. New flags on
  // each call keep one line from counting for the next, and the empty AppContext keeps the check
  // away from the recorded events.
  static bool reading_ready(const std::string& line) {
    ReadinessFlags flags(kModelLoaded | kSlotsIdle);
    check_ready_markers(line, flags, AppContext{}, "cpu");
    return flags.bits == kReady;
  }

  std::shared_ptr<testing::RecordingEmitter> emitter_ =
      std::make_shared<testing::RecordingEmitter>();
  ModelBoard board_;
  std::vector<std::string> listening_lines_;
  std::vector<std::string> shown_;
};

TEST_F(RouterTranscriptTest, LoadChatUnloadAndStopOfTwoNamesForOneModel) {
  replay("load-chat-unload-stop", {{"tiny", "tiny.gguf"}, {"tiny-2", "tiny.gguf"}});
  // Ready at its own "listening on"; its models' "model loaded" and "listening on" are theirs.
  ASSERT_EQ(listening_lines_.size(), 1u);
  EXPECT_NE(listening_lines_[0].find("server_on_li: listening on http://127.0.0.1:58188"),
            std::string::npos);
  // The first 8 characters are the port and its blank, as in "[41002] ": two brackets, five digits
  // and one blank. The name takes their place, and the rest of the line must be unchanged.
  EXPECT_EQ(shown_.front(),
            "[stderr] [tiny] " +
                lines_of(transcript("router-load-chat-unload-stop.stdout")).front().substr(8))
      << "the port of a model's server is shown as its model's name";
  EXPECT_EQ(board_.name_on_port(41002), "tiny-2");

  // Read while the board is still running: these are the states after the last recorded event,
  // before the destructor ends it.
  EXPECT_EQ(board_.view("tiny")->state, ModelState::kUnloaded);
  EXPECT_EQ(board_.view("tiny-2")->state, ModelState::kLoaded);
  EXPECT_EQ(board_.view("tiny-2")->context_per_slot, 256);
  EXPECT_EQ(board_.view("tiny-2")->gpu_model_bytes, 0u) << "on the CPU only";
  // Both models report through the same event, so only the payloads for "tiny" are kept, in the
  // order they were sent.
  std::vector<nlohmann::json> told;
  for (const auto& payload : emitter_->payloads(events::kModelState)) {
    if (payload["name"] == "tiny") told.push_back(payload);
  }
  // The whole sequence is compared, so a repeated, missing or reordered payload fails. The first
  // "loading" has no progress at all, which is not the same as the progress of 0.0 that follows.
  EXPECT_EQ(told, (std::vector<nlohmann::json>{
                      {{"name", "tiny"}, {"state", "loading"}},
                      {{"name", "tiny"}, {"state", "loading"}, {"progress", 0.0}},
                      {{"name", "tiny"}, {"state", "loading"}, {"progress", 1.0}},
                      {{"name", "tiny"}, {"state", "loaded"}},
                      {{"name", "tiny"}, {"state", "unloaded"}},
                  }));
}

TEST_F(RouterTranscriptTest, AModelWhoseServerFailsIsExplainedByItsOwnLines) {
  replay("child-fails", {{"tiny", "tiny.gguf"}, {"unknown-arch", "unknown-arch.gguf"}});
  auto failed = board_.view("unknown-arch");
  // The state is settled first, because the reason below only means something for a model that
  // failed.
  ASSERT_EQ(failed->state, ModelState::kFailed);
  EXPECT_EQ(
      failed->reason,
      "此版本的 llama-server 不支持模型架构 \"llamb\"。请更新 llama-server，或选择其他模型。");
  EXPECT_EQ(board_.view("tiny")->state, ModelState::kLoaded) << "the other keeps working";
}

// Explained even when the event of the crash comes before the crashed server's last lines
// have been read (two pipes and a socket, read by three threads).
TEST_F(RouterTranscriptTest, AFailureToldBeforeItsServersLinesIsExplainedWhenTheyCome) {
  // Set up by hand because replay reads standard output before the events. Here the order is
  // standard error, events, then standard output.
  ModelBoard::Setup setup;
  setup.models = {{"tiny", "tiny.gguf"}, {"unknown-arch", "unknown-arch.gguf"}};
  setup.backend = "cpu";
  setup.app.events = emitter_;
  board_.begin(std::move(setup));
  RouterLines reading(board_);
  std::string shown;
  for (const auto& line : lines_of(transcript("router-child-fails.stderr"))) {
    (void)reading.read(OutputStream::kStandardError, line, shown);
  }
  EventStreamReader events;
  events.feed(transcript("router-child-fails.sse"), [&](const StreamEvent& event) {
    if (auto status = parse_model_event(event.data)) board_.apply_event(*status);
  });
  // The failure must be on the board before any line of the crashed server is read, otherwise the
  // test would not cover the late explanation.
  ASSERT_EQ(board_.view("unknown-arch")->state, ModelState::kFailed);
  for (const auto& line : lines_of(transcript("router-child-fails.stdout"))) {
    (void)reading.read(OutputStream::kStandardOutput, line, shown);
  }
  // Only the name of the architecture is looked for; the full sentence is checked in the test
  // above.
  EXPECT_NE(board_.view("unknown-arch")->reason.find("llamb"), std::string::npos);
}

TEST(RouterModelListTest, EveryRecordedListReadsWithTheStatesOfTheRecordedMoments) {
  std::vector<std::vector<std::string>> seen;
  // Each line of this file is a complete answer of its own, taken at a later moment than the one
  // before.
  for (const auto& line : lines_of(transcript("router-load-chat-unload-stop.models.json"))) {
    auto list = parse_models_answer(line);
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> states;
    // Name and status are joined into one text, such as "tiny loaded", so that a single comparison
    // covers the models, their order and their states.
    for (const auto& model : *list) states.push_back(model.name + " " + model.status);
    seen.push_back(states);
  }
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                      {"tiny unloaded", "tiny-2 unloaded"},
                      {"tiny loaded", "tiny-2 unloaded"},
                      {"tiny loaded", "tiny-2 loaded"},
                      {"tiny unloaded", "tiny-2 loaded"},
                  }));
  // This recording holds a single answer, so the file is parsed whole instead of line by line.
  auto failed = parse_models_answer(transcript("router-child-fails.models.json"));
  ASSERT_TRUE(failed) << failed.error();
  // Without this flag a list that lacks the model would pass, because the checks in the loop would
  // not run.
  bool found = false;
  for (const auto& model : *failed) {
    if (model.name != "unknown-arch") continue;
    found = true;
    EXPECT_TRUE(model.failed());
    EXPECT_EQ(model.exit_code, 1);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zelvoro
