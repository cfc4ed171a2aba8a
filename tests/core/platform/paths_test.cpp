#include "core/platform/paths.h"

#include <gtest/gtest.h>

#include "core/app_context.h"

namespace zelvoro::platform {
namespace {

TEST(PathsTest, ExecutablePathNamesThisTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(std::filesystem::exists(*path));
  EXPECT_NE(path->filename().string().find("zelvoro_core_tests"), std::string::npos);
  EXPECT_EQ(executable_dir().value(), path->parent_path());
#ifdef _WIN32
  EXPECT_EQ(path->extension(), ".exe");
  EXPECT_TRUE(path->is_absolute()) << display_path(*path);
#endif
}

struct DisplayCase {
  const char* name;
  std::filesystem::path path;
  std::string shown;
};

void PrintTo(const DisplayCase& row, std::ostream* out) { *out << row.name; }

class DisplayPathTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayPathTest, ShowsThePathAsUtf8InThePlatformForm) {
  EXPECT_EQ(display_path(GetParam().path), GetParam().shown);
}

const std::string kReplacement = "\xEF\xBF\xBD";

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Windows, DisplayPathTest,
    ::testing::Values(DisplayCase{"chinese_with_forward_slash", path_from_utf8("模型/a b.gguf"),
                                  "模型\\a b.gguf"},
                      DisplayCase{"emoji_surrogate_pair",
                                  std::filesystem::path(L"m\\\xD83D\xDCA5.gguf"),
                                  "m\\\xF0\x9F\x92\xA5.gguf"},
                      DisplayCase{"unpaired_surrogate", std::filesystem::path(L"m\\\xD800.gguf"),
                                  "m\\" + kReplacement + ".gguf"}),
    [](const auto& info) { return std::string(info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(
    Posix, DisplayPathTest,
    ::testing::Values(DisplayCase{"chinese", path_from_utf8("模型/a b.gguf"), "模型/a b.gguf"},
                      DisplayCase{"invalid_byte", std::filesystem::path("m/\xFF.gguf"),
                                  "m/" + kReplacement + ".gguf"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(PathsTest, Utf8TextBecomesTheSameCharactersWhateverTheCodePage) {
  auto path = path_from_utf8("模型\xF0\x9F\x92\xA5.gguf");
#ifdef _WIN32
  EXPECT_EQ(path.native(), L"\x6A21\x578B\xD83D\xDCA5.gguf");
#else
  EXPECT_EQ(path.native(), "模型\xF0\x9F\x92\xA5.gguf");
#endif
  EXPECT_EQ(display_path(path), "模型\xF0\x9F\x92\xA5.gguf");
}

}  // namespace
}  // namespace zelvoro::platform
