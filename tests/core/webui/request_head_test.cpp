/*
 * Checks that a request head is collected the same way however the network cuts it up. Each table
 * row is fed to a fresh RequestHeadReader once per delivery, and after the last piece the reader
 * must agree with the row on whether it is complete, whether it is full, and what the head is.
 * Along the way the test tracks what has been delivered, so it can notice a head that completes
 * too early or bytes that go missing behind it.
 */
#include "core/webui/request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvoro::webui {
namespace {

// complete means the blank line was found within limit bytes; full means limit bytes came without
// it. In the table the two are never both true, and both are false while more bytes may still
// come.
struct HeadCase {
  const char* label;
  std::string bytes;
  std::size_t limit;
  bool complete;
  bool full;
  std::string head;
};

void PrintTo(const HeadCase& row, std::ostream* out) { *out << row.label; }

// The same bytes in pieces: whole, one byte at a time, and cut in two at every place.
std::vector<std::vector<std::string>> deliveries(const std::string& bytes) {
  // A text of n bytes, n at least 1, gives n + 1 deliveries: whole, bytewise and n - 1 cuts. An
  // empty text gives two: one empty piece, and no piece at all.
  std::vector<std::vector<std::string>> all = {{bytes}, {}};
  for (char c : bytes) all[1].push_back(std::string(1, c));
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    all.push_back({bytes.substr(0, cut), bytes.substr(cut)});
  }
  return all;
}

class RequestHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(RequestHeadTest, EndsAtTheBlankLineHoweverTheBytesArrive) {
  const HeadCase& row = GetParam();
  for (const auto& pieces : deliveries(row.bytes)) {
    RequestHeadReader reader(row.limit);
    std::string delivered;
    // What came after the piece that completed the head: the connection reads that itself.
    std::string later;
    for (const std::string& piece : pieces) {
      // Not complete before the blank line has arrived, whatever was cut where.
      EXPECT_FALSE(reader.complete() && delivered.size() < row.head.size()) << delivered;
      // Asked before append, so the piece that completes the head is not counted here. For the row
      // ending in "abc", the whole delivery leaves "abc" in rest(), while the bytewise one
      // collects "a", "b" and "c" here.
      if (reader.complete()) later += piece;
      reader.append(piece);
      delivered += piece;
    }
    // The bytes past the blank line are all there, the start kept apart by the reader.
    if (row.complete) {
      // rest() and later must join to exactly the bytes behind the head, with no gap and no byte
      // twice.
      EXPECT_EQ(std::string(reader.rest()) + later, row.bytes.substr(row.head.size()))
          << pieces.size() << " pieces";
    }
    EXPECT_EQ(reader.complete(), row.complete) << pieces.size() << " pieces";
    EXPECT_EQ(reader.full(), row.full) << pieces.size() << " pieces";
    EXPECT_EQ(reader.head(), row.head) << pieces.size() << " pieces";
  }
}

// A blank line is a line feed followed by an optional single carriage return and another line
// feed, so "\n\r\r\n" does not end a head. An empty first line counts as the request line and does
// not end it either. The limit includes the blank line: "GET /\r\n\r\n" is 9 bytes, so it
// completes at limit 9, but at limit 8 the reader is full with its last line feed cut off.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHeadTest,
    ::testing::Values(
        HeadCase{"crlf", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 1024, true, false,
                 "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        HeadCase{"bare_lf", "GET / HTTP/1.1\nHost: x\n\n", 1024, true, false,
                 "GET / HTTP/1.1\nHost: x\n\n"},
        HeadCase{"mixed_line_ends", "GET /\nHost: x\r\n\n", 1024, true, false,
                 "GET /\nHost: x\r\n\n"},
        HeadCase{"request_line_only", "GET\r\n\r\n", 1024, true, false, "GET\r\n\r\n"},
        HeadCase{"body_after_the_head_is_kept_apart",
                 "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 1024, true, false,
                 "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n"},
        HeadCase{"empty_first_line_does_not_end_it", "\r\nHost: x\r\n", 1024, false, false,
                 "\r\nHost: x\r\n"},
        HeadCase{"empty_first_line_then_blank_line", "\r\nHost: x\r\n\r\n", 1024, true, false,
                 "\r\nHost: x\r\n\r\n"},
        HeadCase{"two_empty_lines", "\r\n\r\n", 1024, true, false, "\r\n\r\n"},
        HeadCase{"one_line_no_blank_line", "GET / HTTP/1.1\r\n", 1024, false, false,
                 "GET / HTTP/1.1\r\n"},
        HeadCase{"first_word_only", "G", 1024, false, false, "G"},
        HeadCase{"lone_carriage_returns_end_no_line", "GET /\r\r\r\r", 1024, false, false,
                 "GET /\r\r\r\r"},
        HeadCase{"cr_between_line_feeds_only", "GET /\n\r\r\n", 1024, false, false,
                 "GET /\n\r\r\n"},
        HeadCase{"cut_at_the_limit", "GET /a.js HTTP/1.1\r\nX: 12345", 16, false, true,
                 "GET /a.js HTTP/1"},
        HeadCase{"blank_line_exactly_at_the_limit", "GET /\r\n\r\nmore", 9, true, false,
                 "GET /\r\n\r\n"},
        HeadCase{"blank_line_just_past_the_limit", "GET /\r\n\r\n", 8, false, true, "GET /\r\n\r"},
        HeadCase{"nothing", "", 1024, false, false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A connection may go on appending after completion; a second request must neither extend the head
// nor undo its completeness.
TEST(RequestHeadReaderTest, BytesAfterCompletionAreDropped) {
  RequestHeadReader reader(1024);
  reader.append("GET /\r\n\r\n");
  reader.append("GET /other\r\n\r\n");
  EXPECT_TRUE(reader.complete());
  EXPECT_EQ(reader.head(), "GET /\r\n\r\n");
}

}  // namespace
}  // namespace zelvoro::webui
