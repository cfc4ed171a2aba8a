/*
 * Feeds text/event-stream data to an EventStreamReader in pieces of a chosen size and compares the
 * events it hands to its callback. One table of streams is run at several piece sizes to show that
 * the cuts do not matter. A separate test uses a small limit to show how the reader recovers after
 * an event that is too large.
 */
#include "core/router/event_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvoro {
namespace {

// One reader takes all the pieces, so it has to carry unfinished lines and events from one feed()
// to the next. The last piece may be short, since substr() stops at the end. A piece of zero would
// loop forever.
std::vector<StreamEvent> read_in_pieces(const std::string& stream, std::size_t piece,
                                        std::size_t limit = 1 << 20) {
  EventStreamReader reader(limit);
  std::vector<StreamEvent> events;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.feed(std::string_view(stream).substr(at, piece),
                [&](const StreamEvent& event) { events.push_back(event); });
  }
  return events;
}

struct StreamCase {
  const char* label;
  std::string stream;
  std::vector<std::pair<std::string, std::string>> events;  // type, data
};

class EventStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Cut anywhere, even between "\r" and "\n", a stream gives the same events.
TEST_P(EventStreamTest, GivesTheSameEventsHoweverTheStreamIsCut) {
  // Pieces of 1 split every line ending, while 4096 is longer than any stream in the table and so
  // delivers it in one call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
    auto events = read_in_pieces(GetParam().stream, piece);
    // The loop below indexes both lists by the same position, so a difference in length has to end
    // the test first.
    ASSERT_EQ(events.size(), GetParam().events.size()) << "pieces of " << piece;
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].type, GetParam().events[i].first) << "pieces of " << piece;
      EXPECT_EQ(events[i].data, GetParam().events[i].second) << "pieces of " << piece;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EventStreamTest,
    ::testing::Values(StreamCase{"router",
                                 "data: {\"a\":1}\n\ndata: {\"b\":2}\n\n",
                                 {{"message", "{\"a\":1}"}, {"message", "{\"b\":2}"}}},
                      StreamCase{"crlf and cr",
                                 "data: one\r\n\r\ndata: two\r\rdata:three\n\n",
                                 {{"message", "one"}, {"message", "two"}, {"message", "three"}}},
                      StreamCase{"lines joined", "data: a\ndata: b\n\n", {{"message", "a\nb"}}},
                      StreamCase{"named, comments and other fields",
                                 ": ping\nid: 4\nevent: x\ndata: y\n\n",
                                 {{"x", "y"}}},
                      StreamCase{"no data, no event", "event: x\n\n: comment only\n\n", {}},
                      StreamCase{"unfinished event waits", "data: a\n", {}},
                      StreamCase{"empty data is an event", "data\n\n", {{"message", ""}}},
                      StreamCase{"only one blank after data:",
                                 "data:  two blanks\n\n",
                                 {{"message", " two blanks"}}}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, and they must be
      // unique: "crlf and cr" becomes "crlf_and_cr".
      std::string name = info.param.label;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// A stream that never ends a line or an event costs no more than the limit: the event is
// dropped whole, and the stream goes on with the next one.
TEST(EventStreamLimitTest, AnEventBeyondTheLimitIsDroppedAndTheNextOneComes) {
  // Here a single line of 5006 bytes passes the limit of 1024 long before its end arrives.
  std::string endless_line = "data: " + std::string(5000, 'x') + "\n\ndata: next\n\n";
  auto events = read_in_pieces(endless_line, 100, 1024);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "next");

  // Here each line is only 17 bytes, but the 500 of them belong to one event, so it is the data
  // gathered across lines that passes the limit.
  std::string many_lines;
  for (int i = 0; i < 500; ++i) many_lines += "data: 0123456789\n";
  many_lines += "\ndata: after\n\n";
  events = read_in_pieces(many_lines, 333, 1024);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "after");
}

}  // namespace
}  // namespace zelvoro
