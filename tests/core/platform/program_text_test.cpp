#include "core/platform/program_text.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/text/utf8.h"
#include "support/replacement_character.h"

namespace zelvoro::platform {
namespace {

using testing::kReplacement;

#ifdef _WIN32

// The expected text depends on the code page the system is set to; these are the common ones
// for the servers' users (Wine's follows the locale it runs under).
TEST(ProgramTextTest, ReadsTheSystemCodePage) {
  switch (GetACP()) {
    case 936:  // Simplified Chinese, GBK
      EXPECT_EQ(text_from_program_output("D:\\\xC4\xE3\xBA\xC3\\a.gguf"), "D:\\你好\\a.gguf");
      break;
    case 1252:  // Western European
      EXPECT_EQ(text_from_program_output("caf\xE9 \xFF"), "café ÿ");
      break;
    default:
      GTEST_SKIP() << "no expectation for code page " << GetACP();
  }
}

TEST(ProgramTextTest, TheResultIsAlwaysUtf8) {
  for (const char* bytes : {"\xC4\xE3\xBA\xC3", "\x81", "abc\xFF\xFE", "\xED\xA0\x80"}) {
    EXPECT_TRUE(is_valid_utf8(text_from_program_output(bytes))) << bytes;
  }
}

#else

struct ProgramTextCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class ProgramTextTest : public ::testing::TestWithParam<ProgramTextCase> {};

TEST_P(ProgramTextTest, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(text_from_program_output(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramTextTest,
    ::testing::Values(ProgramTextCase{"gbk_path", "D:\\\xC4\xE3\xBA\xC3\\a.gguf",
                                      "D:\\" + kReplacement + kReplacement + kReplacement +
                                          kReplacement + "\\a.gguf"},
                      ProgramTextCase{"latin1_word", "caf\xE9!", "caf" + kReplacement + "!"},
                      ProgramTextCase{"valid_parts_kept", "模型 \xFF ok",
                                      "模型 " + kReplacement + " ok"}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace zelvoro::platform
