/*
 * Checks that decode_config_bytes turns the raw bytes of a settings file into UTF-8 text, or into
 * an error that says what is wrong and where. The cases are rows of a table run through one
 * parameterized test, with utf16 building the UTF-16 inputs from readable literals. A row's
 * error_part decides which way it is judged: left empty, the text must match exactly; otherwise
 * the error must contain that piece.
 */
#include "core/config/config_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvoro {
namespace {

// Writes each 16-bit unit in the chosen byte order without checking it, so the rows can pass in
// unpaired surrogates. The mark 0xFEFF becomes FE FF in big-endian order and FF FE in
// little-endian order.
std::string utf16(std::u16string_view text, bool big_endian, bool mark = true) {
  std::string bytes;
  auto put = [&](char16_t unit) {
    char high = static_cast<char>(unit >> 8);
    char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  };
  if (mark) put(0xFEFF);
  for (char16_t unit : text) put(unit);
  return bytes;
}

struct DecodeCase {
  const char* name;
  // A std::string and not a C string, because UTF-16 and UTF-32 inputs contain zero bytes. The
  // UTF-32 rows give the length 8 explicitly for the same reason.
  std::string bytes;
  std::string text;        // when error is empty
  std::string error_part;  // a piece the error must contain
};

class DecodeConfigBytesTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeConfigBytesTest, GivesUtf8TextOrSaysWhatIsWrong) {
  const auto& row = GetParam();
  auto decoded = decode_config_bytes(row.bytes);
  if (row.error_part.empty()) {
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, row.text);
  } else {
    // Stops the test here on an unexpected success, before error() is asked for below.
    ASSERT_FALSE(decoded) << *decoded;
    EXPECT_NE(decoded.error().find(row.error_part), std::string::npos) << decoded.error();
  }
}

// Byte offsets count from 0 at the start of the file, mark included: after a 2-byte mark and a
// 2-byte "{", a lone surrogate sits at offset 4. Lines and columns count from 1. In
// gbk_bytes_located the first line takes 2 bytes and 17 more precede the bad byte, giving offset
// 19 and column 18. The UTF-32 little-endian mark begins with the UTF-16 one, FF FE, so its row
// fails if the shorter mark is accepted first. Row names become test names, so they must be unique
// and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeConfigBytesTest,
    ::testing::Values(
        DecodeCase{"empty", "", "", ""},
        DecodeCase{"plain_utf8", "{\"a\": \"模型\"}", "{\"a\": \"模型\"}", ""},
        DecodeCase{"utf8_mark_dropped", "\xEF\xBB\xBF{}", "{}", ""},
        DecodeCase{"utf8_mark_alone", "\xEF\xBB\xBF", "", ""},
        DecodeCase{"utf16_little_endian", utf16(u"{\"p\": \"D:\\\\模型\"}", false),
                   "{\"p\": \"D:\\\\模型\"}", ""},
        DecodeCase{"utf16_big_endian", utf16(u"[1, \"é\"]", true), "[1, \"é\"]", ""},
        DecodeCase{"utf16_surrogate_pair", utf16(u"\"\U0001F600\"", false), "\"\U0001F600\"", ""},
        DecodeCase{"utf16_mark_alone", utf16(u"", true), "", ""},
        DecodeCase{"utf16_odd_length", utf16(u"{}", false) + "x", "",
                   "UTF-16 text (little-endian byte-order mark) with an odd number of bytes (7)"},
        DecodeCase{"utf16_lone_high_surrogate", utf16(u"{\xD800}", true), "",
                   "big-endian byte-order mark) with an unpaired surrogate 0xD800 at byte "
                   "offset 4"},
        DecodeCase{"utf16_high_surrogate_at_the_end", utf16(u"{\xDBFF", false), "",
                   "unpaired surrogate 0xDBFF at byte offset 4"},
        DecodeCase{"utf16_lone_low_surrogate", utf16(u"\xDC00", false), "",
                   "unpaired surrogate 0xDC00 at byte offset 2"},
        DecodeCase{"utf32_little_endian", std::string("\xFF\xFE\0\0{\0\0\0", 8), "",
                   "UTF-32 text, which is not supported"},
        DecodeCase{"utf32_big_endian", std::string("\0\0\xFE\xFF\0\0\0{", 8), "",
                   "UTF-32 text, which is not supported"},
        DecodeCase{"gbk_bytes_located", "{\n  \"model_path\": \"\xC4\xE3\xBA\xC3\"\n}", "",
                   "no UTF-8 character starts at line 2, column 18 (byte offset 19; bytes 0xC4 "
                   "0xE3 0xBA 0xC3); it may have been saved in a legacy code page such as GBK or "
                   "Latin-1; save it as UTF-8"},
        DecodeCase{"latin1_after_a_utf8_mark", "\xEF\xBB\xBF\"caf\xE9\"", "",
                   "line 1, column 8 (byte offset 7; bytes 0xE9 0x22)"},
        DecodeCase{"utf16_little_endian_without_mark", utf16(u"{\"a\": 1}", false, false), "",
                   "the file looks like UTF-16 text without a byte-order mark (little-endian)"},
        DecodeCase{"utf16_big_endian_without_mark", utf16(u" [\"模型\"]", true, false), "",
                   "without a byte-order mark (big-endian); save it as UTF-8, or as UTF-16 with "
                   "a byte-order mark"},
        DecodeCase{"overlong_slash", "\"\xC0\xAF\"", "", "bytes 0xC0 0xAF 0x22"},
        DecodeCase{"encoded_surrogate", "\"\xED\xA0\x80\"", "", "byte offset 1"},
        DecodeCase{"cut_in_a_character", "\"\xE6\xA8", "", "bytes 0xE6 0xA8)"},
        DecodeCase{"beyond_unicode", "\xF4\x90\x80\x80", "", "byte offset 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvoro
