/*
 * Checks how paths are found, turned from UTF-8 text into the native form and back, and written as
 * file URLs. Two parameterised suites run rows that pair an input path with the text expected for
 * it, and the row's name becomes part of the test name. The platform decides which table is
 * compiled, because separators, drive letters and the native character type differ. Expected text
 * is UTF-8 on both sides, so the Windows rows also check the conversion from UTF-16.
 */
#include "core/platform/paths.h"

#include <gtest/gtest.h>

#include "support/wine.h"

#include "core/app_context.h"
#include "support/replacement_character.h"

namespace zelvoro::platform {
namespace {

TEST(PathsTest, ExecutablePathNamesThisTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(std::filesystem::exists(*path));
  // Searched for rather than compared, because the file name ends in ".exe" on Windows.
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

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the row type. A failure then shows the row's name.
void PrintTo(const DisplayCase& row, std::ostream* out) { *out << row.name; }

class DisplayPathTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayPathTest, ShowsThePathAsUtf8InThePlatformForm) {
  EXPECT_EQ(display_path(GetParam().path), GetParam().shown);
}

using testing::kReplacement;

#ifdef _WIN32
// The forward slash comes back as a backslash. The pair D83D DCA5 is the single character U+1F4A5,
// four bytes in UTF-8, while D800 alone has no UTF-8 form and is shown as one replacement
// character.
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
// A POSIX file name may hold bytes that are not UTF-8. FF cannot occur in UTF-8, so it is shown as
// a replacement character.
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
  // Spelled as UTF-16 units, so the expected value does not itself pass through the conversion
  // under test.
  EXPECT_EQ(path.native(), L"\x6A21\x578B\xD83D\xDCA5.gguf");
#else
  EXPECT_EQ(path.native(), "模型\xF0\x9F\x92\xA5.gguf");
#endif
  EXPECT_EQ(display_path(path), "模型\xF0\x9F\x92\xA5.gguf");
}

struct UrlCase {
  const char* name;
  std::filesystem::path path;
  std::string url;
};

void PrintTo(const UrlCase& row, std::ostream* out) { *out << row.name; }

class FileUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(FileUrlTest, PercentEncodesTheUtf8Path) {
#ifdef _WIN32
  // Wine maps a UNC path onto its Z: drive; Windows keeps it a network path.
  if (zelvoro::testing::running_under_wine() &&
      std::string(GetParam().url).starts_with("file://server")) {
    GTEST_SKIP() << "Wine has no network shares";
  }
#endif
  EXPECT_EQ(file_url(GetParam().path), GetParam().url);
}

#ifdef _WIN32
// A drive path has no host, hence three slashes; a UNC server takes the host's place after two.
// The blank becomes %20, and 张 becomes its three UTF-8 bytes, %E5%BC%A0.
INSTANTIATE_TEST_SUITE_P(Windows, FileUrlTest,
                         ::testing::Values(UrlCase{"drive",
                                                   path_from_utf8("C:\\Users\\张 三\\logs"),
                                                   "file:///C:/Users/%E5%BC%A0%20%E4%B8%89/logs"},
                                           UrlCase{"unc", path_from_utf8("\\\\server\\share\\a#b"),
                                                   "file://server/share/a%23b"}),
                         [](const auto& info) { return std::string(info.param.name); });
#else
// Left as they are, '#' would start a fragment, '?' a query and '%' an escape, so "c%d" has to
// become "c%25d".
INSTANTIATE_TEST_SUITE_P(
    Posix, FileUrlTest,
    ::testing::Values(UrlCase{"plain", "/opt/zelvoro/webui", "file:///opt/zelvoro/webui"},
                      UrlCase{"blank_chinese_and_marks", path_from_utf8("/home/张 三/a#b?c%d.log"),
                              "file:///home/%E5%BC%A0%20%E4%B8%89/a%23b%3Fc%25d.log"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileUrlTest, ARelativePathIsMadeAbsolute) {
  EXPECT_EQ(file_url("logs"), file_url(std::filesystem::current_path() / "logs"));
}
#endif

}  // namespace
}  // namespace zelvoro::platform
