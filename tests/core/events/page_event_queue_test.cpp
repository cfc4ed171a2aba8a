/*
 * Fills a queue with log lines and other events, drains it as one JSON array and compares that
 * with the expected envelopes. Lines beyond the queue's bound come out as a count standing where
 * they stood, while other events all come out in order. The last test feeds the batches to a small
 * model of the page's log and demands the same end state as sending every line.
 */
#include "core/events/page_event_queue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvoro {
namespace {

using nlohmann::json;

json envelope(const std::string& event, const json& payload) {
  return {{"event", event}, {"payload", payload}};
}
json line(const std::string& text) { return envelope("log-event", text); }
json skipped(int count) { return envelope("log-skipped", count); }

// Draining also empties the queue, so a second call yields an empty array. Parsing throws on
// malformed JSON, which fails the test.
json take(PageEventQueue& queue) { return json::parse(queue.take_batch()); }

TEST(PageEventQueueTest, BelowTheBoundEveryEventGoesInOrder) {
  PageEventQueue queue(3);
  queue.push_log("a");
  // The payload of push is already JSON text, so a string brings its own quotes, while push_log
  // takes the raw line.
  queue.push("status-event", R"("running")");
  queue.push_log("b");
  queue.push_log("c");
  EXPECT_EQ(take(queue),
            json::array({line("a"), envelope("status-event", "running"), line("b"), line("c")}));
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.holds_other_events());
  EXPECT_EQ(take(queue), json::array());
}

TEST(PageEventQueueTest, OnlyTheLastLinesAreKeptAndTheRestCountedWhereTheyStood) {
  PageEventQueue queue(3);
  for (const char* text : {"1", "2", "3", "4", "5"}) queue.push_log(text);
  // Five lines against a bound of 3 leave 5 - 3 = 2 to be counted, ahead of the kept ones.
  EXPECT_EQ(take(queue), json::array({skipped(2), line("3"), line("4"), line("5")}));

  for (const char* text : {"6", "7"}) queue.push_log(text);
  EXPECT_EQ(take(queue), json::array({line("6"), line("7")})) << "the next batch starts afresh";
}

TEST(PageEventQueueTest, OtherEventsAreNeverSkippedAndSplitTheCount) {
  PageEventQueue queue(2);
  queue.push_log("1");
  queue.push("status-event", R"("starting")");
  queue.push_log("2");
  queue.push_log("3");
  queue.push("port-event", "8080");
  queue.push_log("4");
  queue.push_log("5");
  // All five lines still count as waiting here, although the bound is 2 and three of them will
  // leave only as counts.
  EXPECT_EQ(queue.waiting_lines(), 5u);
  EXPECT_TRUE(queue.holds_other_events());
  EXPECT_EQ(take(queue), json::array({skipped(1), envelope("status-event", "starting"), skipped(2),
                                      envelope("port-event", 8080), line("4"), line("5")}));
}

TEST(PageEventQueueTest, EventsAfterTheLastLineStayLast) {
  PageEventQueue queue(1);
  queue.push_log("1");
  queue.push_log("2");
  queue.push("crash-event", R"("boom")");
  EXPECT_EQ(take(queue), json::array({skipped(1), line("2"), envelope("crash-event", "boom")}));
}

struct TextCase {
  const char* name;
  // A std::string with an explicit length can hold the zero byte of the control_bytes case, where
  // a plain C string would end early.
  std::string bytes;
  std::string shown;
};

class PageEventQueueTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PageEventQueueTextTest, LinesTravelAsJsonStrings) {
  PageEventQueue queue;
  queue.push_log(GetParam().bytes);
  EXPECT_EQ(take(queue), json::array({line(GetParam().shown)}));
}

// In the invalid UTF-8 case neither \xC4 nor \xE3 is followed by a continuation byte, so each
// becomes its own U+FFFD, the bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Texts, PageEventQueueTextTest,
    ::testing::Values(TextCase{"plain", "slot update_slots: id  0", "slot update_slots: id  0"},
                      TextCase{"quotes_and_backslashes", R"(path "C:\models\a.gguf")",
                               R"(path "C:\models\a.gguf")"},
                      TextCase{"control_bytes", std::string("a\tb\rc\x01\x1f\0d", 9),
                               std::string("a\tb\rc\x01\x1f\0d", 9)},
                      TextCase{"chinese", "[启动] 模型已加载", "[启动] 模型已加载"},
                      TextCase{"invalid_utf8_replaced", "bad \xC4\xE3!",
                               "bad \xEF\xBF\xBD\xEF\xBF\xBD!"},
                      TextCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The page's log as logBuffer.ts keeps it: appending a line to a full log cuts it to the last
// half. It is fed either every line or the batch, and must end the same either way.
class PageLog {
 public:
  explicit PageLog(std::size_t limit) : limit_(limit) {}

  void append(const std::string& text) {
    lines_.push_back(text);
    cut_when_over();
  }
  void skip(std::uint64_t count) {
    // Only the length matters for lines that are cut before they could be shown.
    for (std::uint64_t i = 0; i < count; ++i) {
      // A placeholder that survived the cuts would show up when the lines are compared, since the
      // log fed every line never holds one.
      lines_.push_back("<skipped>");
      cut_when_over();
    }
  }
  void apply(const json& batch) {
    for (const auto& item : batch) {
      if (item["event"] == "log-event") append(item["payload"]);
      if (item["event"] == "log-skipped") skip(item["payload"].get<std::uint64_t>());
      if (item["event"] == "status-event") others_.push_back(item["payload"]);
    }
  }
  std::deque<std::string> lines_;
  std::vector<std::string> others_;

 private:
  void cut_when_over() {
    // With a limit of 10, the eleventh line triggers the cut and the last 5 remain.
    if (lines_.size() > limit_) lines_.erase(lines_.begin(), lines_.end() - limit_ / 2);
  }
  std::size_t limit_;
};

// The queue's bound equals the log's limit. The fixed seed repeats the same rounds on each run of
// a build.
TEST(PageEventQueueTest, APageFedBatchesEndsAsIfItHadBeenSentEveryLine) {
  constexpr std::size_t kLimit = 10;
  std::mt19937 random(20261110);
  for (int round = 0; round < 300; ++round) {
    // Queue and logs live through all batches of a round, so later batches meet a log that is
    // already partly full.
    PageEventQueue queue(kLimit);
    PageLog batched(kLimit);
    PageLog every_line(kLimit);
    int lines = 0;
    int batches = std::uniform_int_distribution<int>(1, 4)(random);
    for (int b = 0; b < batches; ++b) {
      int events = std::uniform_int_distribution<int>(0, 40)(random);
      for (int e = 0; e < events; ++e) {
        if (std::uniform_int_distribution<int>(0, 9)(random) == 0) {
          std::string status = "status " + std::to_string(e);
          queue.push("status-event", json(status).dump());
          every_line.others_.push_back(status);
        } else {
          std::string text = "line " + std::to_string(++lines);
          queue.push_log(text);
          every_line.append(text);
        }
      }
      batched.apply(take(queue));
      ASSERT_EQ(batched.lines_, every_line.lines_) << "round " << round << ", batch " << b;
      ASSERT_EQ(batched.others_, every_line.others_);
    }
  }
}

}  // namespace
}  // namespace zelvoro
