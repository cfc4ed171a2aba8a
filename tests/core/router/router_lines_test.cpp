/*
 * Tests how the output of a router that runs several model servers is told apart and labelled. A
 * table covers the parser for lines that open with a port in brackets, and one test covers the
 * parser for the router's notice that it started a server. The last test joins them through a
 * ModelBoard: a notice read by RouterLines gives a port its name, and later lines from that port
 * are shown under it, so the order of the reads matters.
 */
#include "core/router/router_lines.h"

#include <gtest/gtest.h>

#include "support/recording_emitter.h"

namespace zelvoro {
namespace {

struct ChildLineCase {
  const char* line;
  int port;  // 0: not a model server's line
  const char* text;
};

class ChildLineTest : public ::testing::TestWithParam<ChildLineCase> {};

TEST_P(ChildLineTest, IsThePortInBracketsBeforeTheServersLine) {
  auto child = parse_child_line(GetParam().line);
  // The port doubles as the expected verdict: 0 demands an empty result, so the case "[0] text"
  // counts as refused.
  ASSERT_EQ(child.has_value(), GetParam().port != 0);
  if (!child) return;
  EXPECT_EQ(child->port, GetParam().port);
  EXPECT_EQ(child->text, GetParam().text);
}

// 70000 is refused because ports end at 65535, while "[ 8080]" shows that a blank before the
// digits is accepted.
INSTANTIATE_TEST_SUITE_P(
    Lines, ChildLineTest,
    ::testing::Values(ChildLineCase{"[41234] 0.00.123.456 I srv  load_model: loading", 41234,
                                    "0.00.123.456 I srv  load_model: loading"},
                      ChildLineCase{"[ 8080] text", 8080, "text"},
                      ChildLineCase{"[41234]", 41234, ""}, ChildLineCase{"[0] text", 0, ""},
                      ChildLineCase{"[70000] text", 0, ""}, ChildLineCase{"[abc] text", 0, ""},
                      ChildLineCase{"[-1] text", 0, ""}, ChildLineCase{"[123456789] text", 0, ""},
                      ChildLineCase{"0.00.1 I srv  main: listening on", 0, ""},
                      ChildLineCase{"[", 0, ""}, ChildLineCase{"", 0, ""}));

TEST(SpawnNoticeTest, NamesTheModelAndItsPort) {
  auto notice = parse_spawn_notice(
      "0.01.234.567 I srv          load: spawning server instance with name=模型 甲 on port 40123");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->name, "模型 甲");
  EXPECT_EQ(notice->port, 40123);
  // Each near miss breaks one part: no number, an empty name, then a character after the number.
  EXPECT_FALSE(parse_spawn_notice("spawning server instance with name=x on port"));
  EXPECT_FALSE(parse_spawn_notice("spawning server instance with name= on port 5"));
  EXPECT_FALSE(parse_spawn_notice("spawning server instance with name=x on port 5x"));
}

// A model server's lines are shown with its model's name once the router has said which
// model runs on that port, and they are not the router's own.
TEST(RouterLinesTest, LabelsModelLinesByNameAndKeepsTheRoutersOwn) {
  ModelBoard board;
  ModelBoard::Setup setup;
  setup.models = {{"tiny", "/models/tiny.gguf"}};
  board.begin(std::move(setup));
  RouterLines lines(board);
  std::string shown;

  // No notice has named port 41000 yet, so the number stays. The result false marks a model
  // server's line.
  EXPECT_FALSE(lines.read(OutputStream::kStandardOutput, "[41000] early line", shown));
  EXPECT_EQ(shown, "[stderr] [41000] early line");

  // Emptied first, because the check below expects no text at all for the router's own line.
  shown.clear();
  EXPECT_TRUE(lines.read(OutputStream::kStandardError,
                         "I srv  load: spawning server instance with name=tiny on port 41000",
                         shown));
  EXPECT_EQ(shown, "") << "the router's own line is logged as it is";
  EXPECT_EQ(board.name_on_port(41000), "tiny");

  EXPECT_FALSE(
      lines.read(OutputStream::kStandardOutput, "[41000] I srv  load_model: loading", shown));
  EXPECT_EQ(shown, "[stderr] [tiny] I srv  load_model: loading");

  shown.clear();
  EXPECT_TRUE(lines.read(OutputStream::kStandardOutput, "plain output", shown));
  EXPECT_EQ(shown, "");
  board.end();
}

}  // namespace
}  // namespace zelvoro
