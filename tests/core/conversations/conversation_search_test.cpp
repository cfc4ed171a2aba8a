/*
 * Tests a search from its parts upwards: finding a query in a text, cutting an excerpt around the
 * hit, then trying the title and texts of a document in turn. Positions are byte offsets into
 * UTF-8, while an excerpt may be cut only between characters.
 */
#include "core/conversations/conversation_search.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/utf8.h"

namespace zelvoro {
namespace {

struct FindCase {
  const char* label;
  std::string text;
  std::string query;
  // Offset in bytes, not characters.
  std::optional<std::size_t> at;
};

void PrintTo(const FindCase& row, std::ostream* out) { *out << row.label; }

class FindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTest, FindsTheFirstHit) {
  EXPECT_EQ(find_ignoring_ascii_case(GetParam().text, GetParam().query), GetParam().at);
}

// Four characters of three bytes each stand before 矩阵, hence 12. An empty query finds nothing,
// unlike std::string::find, which would return 0.
INSTANTIATE_TEST_SUITE_P(Texts, FindTest,
                         ::testing::Values(FindCase{"same_case", "hello world", "world", 6},
                                           FindCase{"other_case", "Hello World", "wORLD", 6},
                                           FindCase{"first_of_two", "ab ab", "AB", 0},
                                           FindCase{"chinese", "我们讨论矩阵的秩", "矩阵", 12},
                                           FindCase{"non_ascii_case_is_exact", "ÄPFEL", "äpfel",
                                                    std::nullopt},
                                           FindCase{"absent", "hello", "bye", std::nullopt},
                                           FindCase{"longer_than_text", "hi", "high", std::nullopt},
                                           FindCase{"empty_query", "hello", "", std::nullopt},
                                           FindCase{"empty_text", "", "a", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ExcerptTest, ShortTextComesWholeWithBlanksFolded) {
  std::string text = "  line one\n\n\tline  two ";
  // The offset refers to the text before its blanks are folded, and 3 is the length of the hit in
  // bytes. Blanks at both ends disappear altogether.
  EXPECT_EQ(excerpt_around(text, text.find("one"), 3), "line one line two");
}

TEST(ExcerptTest, LongTextIsCutAroundTheHitOnCharacterBoundaries) {
  std::string before;
  for (int k = 0; k < 100; ++k) before += "前";
  std::string after;
  for (int k = 0; k < 100; ++k) after += "后";
  std::string text = before + "HIT" + after;
  // The hit starts at byte 300 of 603, far enough from both ends for an ellipsis on each side.
  std::string excerpt = excerpt_around(text, before.size(), 3);
  EXPECT_TRUE(is_valid_utf8(excerpt));
  EXPECT_TRUE(excerpt.starts_with("…前"));
  EXPECT_TRUE(excerpt.ends_with("后…"));
  EXPECT_NE(excerpt.find("前HIT后"), std::string::npos);
  // A short excerpt: tens of characters, not the whole text.
  EXPECT_LT(excerpt.size(), 3 * 100u);
}

TEST(SearchConversationTest, TitleFirstThenTextsInOrder) {
  ConversationDocument document;
  document.summary.title = "Matrix rank";
  document.texts = {"no match here", "the rank of a matrix", "rank"};
  // The last two texts match as well, but the title is tried first. The result is the excerpt,
  // here the whole title as it is short.
  EXPECT_EQ(search_conversation(document, "RANK"), "Matrix rank");
  EXPECT_EQ(search_conversation(document, "of a"), "the rank of a matrix");
  EXPECT_EQ(search_conversation(document, "absent"), std::nullopt);
}

}  // namespace
}  // namespace zelvoro
