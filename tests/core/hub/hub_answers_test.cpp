/*
 * Feeds hand-written answers to the parsers for searches, file trees and Link headers. Text that
 * is not valid JSON, or a search answer that is not an array, is refused as a whole. Inside a
 * sound array an entry with a bad name is dropped, while many wrongly typed side fields cost only
 * that field. Both tables of bad input share one case type, and what survives is checked again
 * with the same name rules.
 */
#include "core/hub/hub_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvoro {
namespace {

TEST(SearchAnswerTest, ReadsTheFieldsThePageShows) {
  auto found = parse_search_answer(R"([
    {"_id":"1","id":"bartowski/Qwen-GGUF","downloads":12345,"likes":67,
     "lastModified":"2026-10-01T12:00:00.000Z","gated":false,
     "tags":["gguf","license:apache-2.0","text-generation"]},
    {"id":"meta/Llama-GGUF","downloads":5,"likes":1,"gated":"manual","tags":[]},
    {"modelId":"old/style","downloads":1}
  ])");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 3u);
  EXPECT_EQ((*found)[0].id, "bartowski/Qwen-GGUF");
  EXPECT_EQ((*found)[0].downloads, 12345u);
  EXPECT_EQ((*found)[0].likes, 67u);
  EXPECT_EQ((*found)[0].last_modified, "2026-10-01T12:00:00.000Z");
  // The license comes from the tag that starts with "license:", with the prefix removed. The
  // second entry has no such tag and gets an empty string.
  EXPECT_EQ((*found)[0].license, "apache-2.0");
  EXPECT_FALSE((*found)[0].gated);
  // The field may be a boolean or a word such as "manual", and the word counts as gated.
  EXPECT_TRUE((*found)[1].gated);
  EXPECT_EQ((*found)[1].license, "");
  // This entry has no "id", so its "modelId" is used instead.
  EXPECT_EQ((*found)[2].id, "old/style");
}

struct HostileCase {
  const char* name;
  std::string body;
  std::size_t kept;  // entries that survive; SIZE_MAX: the whole answer is refused
};

class HostileSearchAnswerTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileSearchAnswerTest, KeepsOnlyWhatIsSound) {
  auto found = parse_search_answer(GetParam().body);
  // SIZE_MAX cannot be a real count here, so it can stand for refusal, which differs from a
  // successful answer with 0 entries.
  if (GetParam().kept == SIZE_MAX) {
    EXPECT_FALSE(found);
    return;
  }
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->size(), GetParam().kept);
  for (const auto& repository : *found) EXPECT_TRUE(repository_id_ok(repository.id));
}

// Builds an array that repeats one item, so a count of 2 gives [item,item]. The item must already
// be JSON text.
std::string many(const std::string& item, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + item;
  return out + "]";
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileSearchAnswerTest,
    ::testing::Values(
        HostileCase{"not_json", "<html>502 Bad Gateway</html>", SIZE_MAX},
        HostileCase{"object_not_array", R"({"error":"x"})", SIZE_MAX},
        HostileCase{"empty_body", "", SIZE_MAX},
        HostileCase{"deep_nesting", nested(100000), SIZE_MAX},
        HostileCase{"wrong_types",
                    R"([{"id":5},{"id":"a/b","downloads":"many","likes":-3,"tags":"x",
                                      "lastModified":7,"gated":{}}])",
                    1},
        HostileCase{"path_in_id",
                    R"([{"id":"../etc"},{"id":"a/../b"},{"id":"a\\b/c"},{"id":"/a/b"}])", 0},
        HostileCase{"nul_in_id", std::string(R"([{"id":"a/b)") + std::string(1, '\0') + R"("}])",
                    SIZE_MAX},
        HostileCase{"escaped_nul_in_id", R"([{"id":"a/b\u0000c"}])", 0},
        HostileCase{"entries_not_objects", R"([1,"a/b",null,[]])", 0},
        HostileCase{"huge_array", many(R"({"id":"a/b"})", 5000), kMostSearchResults},
        HostileCase{"negative_and_float_counts", R"([{"id":"a/b","downloads":-1,"likes":1.5}])",
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TreeAnswerTest, KeepsFilesWithTheirHashes) {
  const std::string sha(64, 'A');
  auto files = parse_tree_answer(R"([
    {"type":"directory","oid":"x","size":0,"path":"Q4"},
    {"type":"file","oid":"abc","size":134,"path":"Q4/m-Q4_0.gguf",
     "lfs":{"oid":")" + sha + R"(","size":4000000000,"pointerSize":134}},
    {"type":"file","oid":"def","size":12,"path":"README.md"},
    {"type":"file","size":5,"path":"x.gguf","lfs":{"oid":"sha256:)" +
                                 std::string(64, 'b') + R"("}}
  ])");
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].path, "Q4/m-Q4_0.gguf");
  // The outer size of 134 is that of the small LFS pointer, so the size under "lfs" must win.
  EXPECT_EQ((*files)[0].size, 4000000000u);
  // The hash was given in capitals and comes out in lower case, so later comparisons need only one
  // form.
  EXPECT_EQ((*files)[0].sha256, std::string(64, 'a'));
  // Without an "lfs" part there is no SHA-256. The plain "oid" is not used in its place.
  EXPECT_EQ((*files)[1].sha256, "");
  // The "sha256:" prefix is stripped from the hash.
  EXPECT_EQ((*files)[2].sha256, std::string(64, 'b'));
}

class HostileTreeAnswerTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileTreeAnswerTest, NoFileNameLeavesTheFolder) {
  auto files = parse_tree_answer(GetParam().body);
  if (GetParam().kept == SIZE_MAX) {
    EXPECT_FALSE(files);
    return;
  }
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->size(), GetParam().kept);
  for (const auto& file : *files) EXPECT_TRUE(repository_path_ok(file.path)) << file.path;
}

// The path is passed as a JSON string with its quotes, so a case can use escapes that the parser
// decodes before the name is checked.
std::string file_entry(const std::string& path) {
  return R"({"type":"file","size":1,"path":)" + path + "}";
}

// Names are held to Windows rules as well as POSIX ones: NUL and COM1 are reserved there even with
// an extension, a trailing dot is dropped by the system, and a backslash separates folders. A size
// of 2^64 - 1 drops the entry, but a size that is text, or an LFS hash that is not hexadecimal,
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTreeAnswerTest,
    ::testing::Values(
        HostileCase{"parent_folder", many(file_entry(R"("../../evil.gguf")"), 1), 0},
        HostileCase{"parent_inside", many(file_entry(R"("a/../../evil.gguf")"), 1), 0},
        HostileCase{"absolute_posix", many(file_entry(R"("/etc/evil.gguf")"), 1), 0},
        HostileCase{"absolute_windows", many(file_entry(R"("C:\\evil.gguf")"), 1), 0},
        HostileCase{"backslash", many(file_entry(R"("a\\..\\evil.gguf")"), 1), 0},
        HostileCase{"nul", many(file_entry(R"("a\u0000.gguf")"), 1), 0},
        HostileCase{"control", many(file_entry(R"("a\n.gguf")"), 1), 0},
        HostileCase{"device_name", many(file_entry(R"("NUL.gguf")"), 1), 0},
        HostileCase{"com_port", many(file_entry(R"("dir/com1.gguf")"), 1), 0},
        HostileCase{"trailing_dot", many(file_entry(R"("model.gguf.")"), 1), 0},
        HostileCase{"empty_segment", many(file_entry(R"("a//b.gguf")"), 1), 0},
        HostileCase{"invalid_utf8", many(file_entry("\"a\xff.gguf\""), 1), SIZE_MAX},
        HostileCase{"too_long", many(file_entry("\"" + std::string(2000, 'a') + ".gguf\""), 1), 0},
        HostileCase{"wrong_types",
                    R"([{"type":"file","path":7},{"type":1,"path":"a.gguf"},
                        {"type":"file","path":"ok.gguf","size":"big","lfs":"x"}])",
                    1},
        HostileCase{"lfs_oid_not_hex", R"([{"type":"file","path":"a.gguf","lfs":{"oid":"zz"}}])",
                    1},
        HostileCase{"absurd_size",
                    R"([{"type":"file","path":"a.gguf","size":18446744073709551615}])", 0},
        HostileCase{"huge_array", many(file_entry(R"("a.gguf")"), 12000), kMostRepositoryFiles},
        HostileCase{"fine_unicode", many(file_entry(R"("模型/千问-Q4_0.gguf")"), 1), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkHeaderTest, FindsTheNextPage) {
  EXPECT_EQ(next_page_link(R"(<https://hub.example/api/x?cursor=2>; rel="next")"),
            "https://hub.example/api/x?cursor=2");
  // The link is chosen by its rel value, not by its position in the header.
  EXPECT_EQ(next_page_link(R"(<https://a/prev>; rel="prev", <https://a/next>; rel="next")"),
            "https://a/next");
  EXPECT_FALSE(next_page_link(R"(<https://a/prev>; rel="prev")"));
  EXPECT_FALSE(next_page_link("garbage"));
  // Without the closing bracket the address has no certain end, so there is no link.
  EXPECT_FALSE(next_page_link("<unclosed; rel=\"next\""));
}

}  // namespace
}  // namespace zelvoro
