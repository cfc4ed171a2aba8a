/*
 * Pins down which conversation documents, presets documents and conversation ids are accepted.
 * Refusals form a table whose rows pair the bytes with a part of the expected error, and the tests
 * after it cover the limits that still pass, the summary fields and the texts collected from the
 * messages. The nesting check is also tested by itself, since it works on raw text and has to tell
 * brackets in strings from real ones.
 */
#include "core/conversations/conversation_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/conversations/bounded_json.h"
#include "core/conversations/conversation_id.h"
#include "core/conversations/preset_document.h"

namespace zelvoro {
namespace {

// The object itself is the first level, so depth - 1 arrays go inside it: nested(65) has 64 of
// them. depth must be at least 1, as 0 would wrap around to a huge std::size_t.
std::string nested(std::size_t depth) {
  return R"({"title":"t","messages":[],"x":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

// The fill constructor of std::string repeats a single char only, while a character such as 对
// takes three bytes in UTF-8.
std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t k = 0; k < count; ++k) text += piece;
  return text;
}

// The bytes are made when the case runs: a table of values is built and copied at every start
// of the test program, and the largest case is 32 MiB.
struct RefusedCase {
  // Wraps ready bytes in a function, so short rows can be written as plain text while the test
  // just calls make. The lambda owns the bytes and returns a copy, so it can be called more than
  // once.
  RefusedCase(const char* label, std::string bytes, std::string error_part)
      : RefusedCase(
            label, [bytes = std::move(bytes)] { return bytes; }, std::move(error_part)) {}
  RefusedCase(const char* label, std::function<std::string()> make, std::string error_part)
      : label(label), make(std::move(make)), error_part(std::move(error_part)) {}

  const char* label;
  std::function<std::string()> make;
  std::string error_part;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const RefusedCase& row, std::ostream* out) { *out << row.label; }

class RefusedDocumentTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDocumentTest, SaysWhatIsWrong) {
  auto read = read_conversation_document(GetParam().make());
  // Stops here if the document was accepted, since there would then be no error to look at below.
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find(GetParam().error_part), std::string::npos) << read.error();
}

// Several rows sit one past a limit, such as 501 characters and 65 levels. The million brackets
// are never closed, yet the expected error is about depth: nesting has to be judged before the
// text is found malformed, as a recursive parser could run out of stack on it. 1e999 is beyond the
// range of a double, which ends near 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Documents, RefusedDocumentTest,
    ::testing::Values(
        RefusedCase{"empty", "", "not JSON"}, RefusedCase{"not_json", "{title:", "not JSON"},
        RefusedCase{"trailing_garbage", R"({"title":"t","messages":[]} x)", "not JSON"},
        RefusedCase{"array", R"([{"title":"t","messages":[]}])", "not a JSON object"},
        RefusedCase{"string", R"("title")", "not a JSON object"},
        RefusedCase{"no_title", R"({"messages":[]})", "\"title\""},
        RefusedCase{"title_number", R"({"title":1,"messages":[]})", "\"title\""},
        RefusedCase{"title_null", R"({"title":null,"messages":[]})", "\"title\""},
        RefusedCase{"title_501_chinese",
                    R"({"title":")" + repeated("对", 501) + R"(","messages":[]})",
                    "longer than 500"},
        RefusedCase{"no_messages", R"({"title":"t"})", "\"messages\""},
        RefusedCase{"messages_object", R"({"title":"t","messages":{}})", "\"messages\""},
        RefusedCase{"invalid_utf8", "{\"title\":\"\xff\",\"messages\":[]}", "not JSON"},
        RefusedCase{"lone_surrogate_escape", R"({"title":"\ud800","messages":[]})", "not JSON"},
        RefusedCase{"number_too_large", R"({"title":"t","messages":[],"n":1e999})", "not JSON"},
        RefusedCase{"nested_65_deep", nested(65), "nested deeper than 64"},
        RefusedCase{"million_brackets", [] { return std::string(1'000'000, '['); },
                    "nested deeper than 64"},
        RefusedCase{"over_32_mib",
                    [] {
                      // The filling alone is 32 * 1024 * 1024 = 33554432 bytes, so the JSON around
                      // it takes the text over the limit.
                      return R"({"title":"t","messages":[],"x":")" +
                             std::string(32 * 1024 * 1024, 'a') + R"("})";
                    },
                    "larger than 32 MiB"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ConversationDocumentTest, ReadsTheSummaryAndToleratesOddOptionalFields) {
  auto read = read_conversation_document(
      R"({"version":1,"id":"x","title":"数学","created":1700000000000,"updated":1700000000500.4,)"
      R"("pinned":true,"model":"qwen.gguf","messages":[{"role":"user","content":"a"},{}]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->summary.title, "数学");
  EXPECT_EQ(read->summary.created, 1700000000000);
  // The document says 1700000000500.4; the fraction is dropped, not treated as a wrong type.
  EXPECT_EQ(read->summary.updated, 1700000000500);
  EXPECT_TRUE(read->summary.pinned);
  EXPECT_EQ(read->summary.model, "qwen.gguf");
  // Entries of the array are counted whatever they hold, so the empty object is the second
  // message.
  EXPECT_EQ(read->summary.messages, 2u);

  // Fields of the wrong type are left out of the summary, not refused: the page owns them.
  auto odd = read_conversation_document(
      R"({"title":"","created":"yesterday","updated":-5,"pinned":"yes","model":null,)"
      R"("messages":[]})");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->summary.created, std::nullopt);
  // A negative time is still a number and is kept, whereas the string in "created" leaves that
  // field empty.
  EXPECT_EQ(odd->summary.updated, -5);
  EXPECT_FALSE(odd->summary.pinned);
  EXPECT_EQ(odd->summary.model, std::nullopt);

  // 18446744073709551615 is 2^64 - 1 and 1e300 is larger still, so neither fits a signed 64-bit
  // integer. The fields must stay empty: a wrapped value would read as -1, and converting a double
  // that is out of range is undefined.
  auto huge = read_conversation_document(
      R"({"title":"t","updated":18446744073709551615,"created":1e300,"messages":[]})");
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_EQ(huge->summary.updated, std::nullopt);
  EXPECT_EQ(huge->summary.created, std::nullopt);
}

// The title limit counts characters, not bytes: 500 times 对 is 1500 bytes and passes.
TEST(ConversationDocumentTest, TheLimitsThemselvesAreAccepted) {
  EXPECT_TRUE(read_conversation_document(nested(64)));
  EXPECT_TRUE(
      read_conversation_document(R"({"title":")" + repeated("对", 500) + R"(","messages":[]})"));
}

// Strings under "content" are taken at any depth, here down to a note inside a branch, and in
// document order. Of a content array only the text part counts; the reasoning, the image address
// and the number 42 are left out.
TEST(ConversationDocumentTest, CollectsEveryContentStringAndTheTextPartsOfContentArrays) {
  auto read = read_conversation_document(R"({"title":"t","messages":[
      {"role":"user","content":"first"},
      {"role":"assistant","content":"second","reasoning":"not searched",
       "branches":[{"content":"branch one"},{"content":"branch two","note":{"content":"deep"}}]},
      {"role":"user","content":[{"type":"text","text":"part text"},
                                {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}}]},
      {"role":"tool","content":42}]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->texts, (std::vector<std::string>{"first", "second", "branch one", "branch two",
                                                   "deep", "part text"}));
}

TEST(BoundedJsonTest, BracketsInsideStringsDoNotCount) {
  // The escaped quote does not end the string, so the brackets after it are still text and the
  // object is the only level.
  EXPECT_TRUE(json_depth_within(R"({"a":"[[[[[[[[[[\"[[[["})", 1));
  // One object and two arrays make three levels: refused with a limit of 2, accepted with 3.
  EXPECT_FALSE(json_depth_within(R"({"a":[[]]})", 2));
  EXPECT_TRUE(json_depth_within(R"({"a":[[]]})", 3));
  // A backslash at the very end must not read past the text.
  EXPECT_TRUE(json_depth_within("\"\\", 0));
}

TEST(PresetsDocumentTest, TakesTheOutlineThePageReliesOn) {
  // The store hands out kEmptyPresets when there is no presets file, so it has to pass the same
  // check as a document that is sent in.
  EXPECT_TRUE(check_presets_document(kEmptyPresets));
  EXPECT_TRUE(check_presets_document(
      R"({"presets":[{"id":"p1","name":"写作","system":"…","temperature":0.7}],)"
      R"("defaults":{"qwen.gguf":"p1"}})"));
  // Each entry breaks the outline in one way: no object at the top, "presets" not an array,
  // "defaults" missing, not an object or holding a number, and text that is not JSON.
  for (const char* bad :
       {"[]", R"({"presets":{},"defaults":{}})", R"({"presets":[]})",
        R"({"presets":[],"defaults":[]})", R"({"presets":[],"defaults":{"m":1}})", "{"}) {
    EXPECT_FALSE(check_presets_document(bad)) << bad;
  }
  EXPECT_FALSE(check_presets_document(R"({"presets":[],"defaults":{},"x":")" +
                                      std::string(1024 * 1024, 'a') + R"("})"));
}

TEST(ConversationIdTest, OnlyPlainShortNamesThatAreNoWindowsDevice) {
  // A device name is refused only as the whole id, in any case of letters: "con" and "Com1" are,
  // but "console", "nul_" and "COM10" are not.
  for (const char* good : {"a", "c-1700000000000-x", "A_b-9", "COM10", "console", "nul_"}) {
    EXPECT_TRUE(is_conversation_id(good)) << good;
  }
  std::string sixty_four(64, 'x');
  EXPECT_TRUE(is_conversation_id(sixty_four));
  // An id becomes a file name in the store, so dots, slashes and backslashes must not get through.
  for (std::string bad : {"", "a.b", "../x", "a/b", "a\\b", "a b", "é", "x%2F", "NUL", "con",
                          "Com1", "lpt9", "aux", "prn"}) {
    EXPECT_FALSE(is_conversation_id(bad)) << bad;
  }
  EXPECT_FALSE(is_conversation_id(sixty_four + "x"));
  // The explicit length keeps the zero byte inside the string; built from the literal alone it
  // would end after "a", which is a valid id.
  EXPECT_FALSE(is_conversation_id(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace zelvoro
