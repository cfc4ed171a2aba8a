/*
 * Checks UTF-8 validation and repair on the same inputs, so the two functions cannot drift apart:
 * valid text must come back unchanged, and invalid text must have its bad bytes replaced.
 */
#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include "support/replacement_character.h"

namespace zelvoro {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string replaced;
};

void PrintTo(const Utf8Case& row, std::ostream* out) { *out << row.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ValidatesAndReplaces) {
  const auto& row = GetParam();
  EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
  EXPECT_EQ(replace_invalid_utf8(row.bytes), row.replaced);
}

using testing::kReplacement;

// Each bad byte gets its own replacement character, so the three-byte surrogate gives three. Rows
// with 7, 8, 15 and 16 ASCII letters before the bad byte place it on either side of 8 and 16 byte
// boundaries, where code that scans in blocks could miss it. In new rows, the character after a \x
// escape must not be a hex digit, or it becomes part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    ::testing::Values(
        Utf8Case{"ascii", "abc", true, "abc"}, Utf8Case{"chinese", "启动", true, "启动"},
        Utf8Case{"emoji", "\xF0\x9F\x92\xA5", true, "\xF0\x9F\x92\xA5"},
        Utf8Case{"legacy_code_page_byte", "a\xB4z", false, "a" + kReplacement + "z"},
        Utf8Case{"overlong_slash", "\xC0\xAF", false, kReplacement + kReplacement},
        Utf8Case{"surrogate", "\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},
        Utf8Case{"truncated_at_end", "ok\xE5\x90", false, "ok" + kReplacement + kReplacement},
        Utf8Case{"invalid_byte_after_a_word_of_ascii", "abcdefgh\xB4", false,
                 "abcdefgh" + kReplacement},
        Utf8Case{"invalid_byte_ending_a_word_of_ascii", "abcdefg\xB4xyz", false,
                 "abcdefg" + kReplacement + "xyz"},
        Utf8Case{"invalid_byte_after_sixteen_ascii", "abcdefghijklmnop\xB4", false,
                 "abcdefghijklmnop" + kReplacement},
        Utf8Case{"invalid_byte_as_the_sixteenth", "abcdefghijklmno\xB4q", false,
                 "abcdefghijklmno" + kReplacement + "q"},
        Utf8Case{"chinese_after_long_ascii", "slot update_slots: 模型已加载", true,
                 "slot update_slots: 模型已加载"},
        Utf8Case{"above_unicode", "\xF4\x90\x80\x80", false,
                 kReplacement + kReplacement + kReplacement + kReplacement}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvoro
