/*
 * Follows the text of a request from its first line to a name inside the served folder, one pure
 * function per step. The target is cut out of the first line, its first character is dropped to
 * give a file name, the name is brought to one normal form, and a last check says whether it stays
 * inside the folder. Each step has its own table and fixture, so a failure points at the step and
 * the row. The steps hand doubtful text on unchanged: the containment check is where names that
 * leave the folder are refused.
 */
#include "core/webui/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvoro::webui {
namespace {

// The request and target are std::string and not const char*, because one row holds a NUL byte
// that a C string would be cut at.
struct TargetCase {
  const char* label;
  std::string request;
  std::string target;
};

// GoogleTest finds this overload by argument type and prints the label for a failing row; without
// it the struct would be dumped as raw bytes.
void PrintTo(const TargetCase& row, std::ostream* out) { *out << row.label; }

class RequestTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RequestTargetTest, TakesTheSecondWordOfTheFirstLine) {
  EXPECT_EQ(request_target(GetParam().request), GetParam().target);
}

// A first line without a second word yields "/", so a broken request asks for the root page. Rows
// with NUL bytes pass an explicit length: "GET /a", the NUL, "b" and " HTTP/1.1" make 17 bytes.
// The lambda turns labels into test names, so a label must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTargetTest,
    ::testing::Values(
        TargetCase{"usual", "GET /a.js HTTP/1.1\r\nHost: x\r\n\r\n", "/a.js"},
        TargetCase{"method_ignored", "DELETE /a.js HTTP/1.1\r\n", "/a.js"},
        TargetCase{"one_word", "GET\r\nHost: x\r\n", "/"},
        TargetCase{"empty_first_line", "\r\nGET /a.js HTTP/1.1\r\n", "/"},
        TargetCase{"nothing_at_all", "", "/"}, TargetCase{"only_blanks", " \t \r\n", "/"},
        TargetCase{"no_line_feed", "GET /a.js", "/a.js"},
        TargetCase{"bare_line_feeds", "GET /a.js\nHost: x\n", "/a.js"},
        TargetCase{"runs_of_blanks_and_tabs", "  GET \t\t/a.js   HTTP/1.1", "/a.js"},
        TargetCase{"unicode_blanks_split_too", "GET\u3000/a.js\u00a0HTTP/1.1", "/a.js"},
        TargetCase{"target_on_a_later_line_is_not_taken", "GET\n/a.js HTTP/1.1", "/"},
        TargetCase{"query_and_percent_kept", "GET /a.js?v=%2e HTTP/1.1", "/a.js?v=%2e"},
        TargetCase{"invalid_utf8_replaced", "GET /a\xff.js HTTP/1.1", "/a\uFFFD.js"},
        TargetCase{"nul_is_no_blank", std::string("GET /a\0b HTTP/1.1", 17),
                   std::string("/a\0b", 4)}),
    [](const auto& info) { return std::string(info.param.label); });

// Shared by the two suites below: target is the input of whichever function is under test, even
// where that input is already a file name.
struct NameCase {
  const char* label;
  std::string target;
  std::string name;
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.label; }

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, DropsTheFirstCharacterOfTheTarget) {
  EXPECT_EQ(file_name_for_target(GetParam().target), GetParam().name);
}

// Only "/" alone means index.html; any other single character leaves an empty name. The first
// character goes whatever it is, and as a whole character: the two bytes of U+00E9 are removed
// together, since dropping one would leave a stray byte in front of the name.
INSTANTIATE_TEST_SUITE_P(
    Targets, FileNameTest,
    ::testing::Values(NameCase{"root", "/", "index.html"},
                      NameCase{"other_single_character", "x", ""},
                      NameCase{"single_multibyte_character", "\u00e9", ""},
                      NameCase{"usual", "/assets/app.js", "assets/app.js"},
                      NameCase{"first_character_of_any_kind", "xindex.html", "index.html"},
                      NameCase{"multibyte_first_character", "\u00e9index.html", "index.html"},
                      NameCase{"query_kept", "/app.js?v=2", "app.js?v=2"},
                      NameCase{"double_slash", "//etc/passwd", "/etc/passwd"}),
    [](const auto& info) { return std::string(info.param.label); });

class NormalNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NormalNameTest, OneFormForEverySpellingOfAName) {
  EXPECT_EQ(normal_file_name(GetParam().target), GetParam().name);
}

// Empty parts and "." parts vanish and backslashes become slashes, so "./assets/./app.js" and
// "assets//app.js" meet in one name. A ".." must survive: resolving it here would hide it from the
// containment check. "././/" has nothing left and becomes index.html, while a name that was empty
// from the start stays empty.
INSTANTIATE_TEST_SUITE_P(
    Names, NormalNameTest,
    ::testing::Values(NameCase{"plain", "assets/app.js", "assets/app.js"},
                      NameCase{"empty_stays_empty", "", ""},
                      NameCase{"double_slashes", "assets//app.js", "assets/app.js"},
                      NameCase{"dot_components", "./assets/./app.js", "assets/app.js"},
                      NameCase{"backslashes", "assets\\app.js", "assets/app.js"},
                      NameCase{"leading_and_trailing_slashes", "/assets/", "assets"},
                      NameCase{"only_dots_and_slashes_is_the_root", "././/", "index.html"},
                      NameCase{"parent_references_stay_for_the_check", "a/../../b", "a/../../b"},
                      NameCase{"three_dots_are_a_name", ".../x", ".../x"},
                      NameCase{"query_stays_in_the_name", "a.js?v=2", "a.js?v=2"}),
    [](const auto& info) { return std::string(info.param.label); });

struct ContainmentCase {
  const char* label;
  std::string name;
  bool inside;
};

void PrintTo(const ContainmentCase& row, std::ostream* out) { *out << row.label; }

class ContainmentTest : public ::testing::TestWithParam<ContainmentCase> {};

TEST_P(ContainmentTest, RefusesNamesThatLeaveTheFolder) {
  EXPECT_EQ(stays_inside_folder(GetParam().name), GetParam().inside);
}

// The rules follow how Windows reads names as well as plain "..": both slashes separate parts, a
// drive letter at the start leaves the folder, and a part of dots and blanks such as ".. " or
// "..." is refused. Device names count in any case, with an extension or a stream, so com1.js is
// out but console.js is in. Percent signs are ordinary characters here, because nothing decodes
// them at this step. The NUL row needs its length of 15, or the literal would end after
// "index.html".
INSTANTIATE_TEST_SUITE_P(
    Names, ContainmentTest,
    ::testing::Values(ContainmentCase{"plain", "index.html", true},
                      ContainmentCase{"nested", "assets/app.js", true},
                      ContainmentCase{"backslash_nested", "assets\\app.js", true},
                      ContainmentCase{"dots_inside_a_name", "a..b/..c/d..", true},
                      ContainmentCase{"single_dot", "./index.html", true},
                      ContainmentCase{"percent_dots_are_literal", "%2e%2e/config.json", true},
                      ContainmentCase{"colon_later_in_the_name", "a/C:/x", true},
                      ContainmentCase{"name_like_a_device_name", "console.js", true},
                      ContainmentCase{"empty", "", true},
                      ContainmentCase{"leading_slash", "/etc/passwd", false},
                      ContainmentCase{"leading_backslash", "\\Windows\\win.ini", false},
                      ContainmentCase{"unc_share", "\\\\server\\share\\x", false},
                      ContainmentCase{"device_path", "\\\\.\\PhysicalDrive0", false},
                      ContainmentCase{"drive_and_slash", "C:/x", false},
                      ContainmentCase{"drive_relative", "c:x", false},
                      ContainmentCase{"parent", "../config.json", false},
                      ContainmentCase{"parent_backslash", "..\\config.json", false},
                      ContainmentCase{"parent_in_the_middle", "assets/../../config.json", false},
                      ContainmentCase{"parent_mixed_slashes", "assets\\..//../x", false},
                      ContainmentCase{"parent_at_the_end", "assets/..", false},
                      ContainmentCase{"only_parent", "..", false},
                      ContainmentCase{"parent_with_trailing_blank", ".. /config.json", false},
                      ContainmentCase{"three_dots", ".../config.json", false},
                      ContainmentCase{"device_name", "NUL", false},
                      ContainmentCase{"device_name_any_case_and_extension", "assets/com1.js",
                                      false},
                      ContainmentCase{"device_name_with_stream", "con:x", false},
                      ContainmentCase{"device_name_trailing_blank", "aux .txt", false},
                      ContainmentCase{"nul_byte", std::string("index.html\0.png", 15), false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zelvoro::webui
