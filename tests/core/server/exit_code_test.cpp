/*
 * Checks the text made from a process exit code: unsigned decimal, eight hex digits and, for some
 * codes, a name. A table of codes feeds one comparison, and a last test checks the crash message
 * built around that text.
 */
#include "core/server/exit_code.h"

#include <gtest/gtest.h>

#include "core/server/exit_monitor.h"

namespace zelvoro {
namespace {

struct ExitCodeCase {
  std::uint32_t code;
  const char* text;
};

class DescribeExitCodeTest : public ::testing::TestWithParam<ExitCodeCase> {};

TEST_P(DescribeExitCodeTest, GivesUnsignedDecimalPaddedHexAndName) {
  EXPECT_EQ(describe_exit_code(GetParam().code), GetParam().text);
}

// 255 shows the padding to `000000FF`, and 0xFFFFFFFF must read 4294967295, not -1. 0xC0000006 has
// no name, so its text ends at the bracket.
INSTANTIATE_TEST_SUITE_P(
    Codes, DescribeExitCodeTest,
    ::testing::Values(
        ExitCodeCase{0, "0 (0x00000000)"}, ExitCodeCase{1, "1 (0x00000001)"},
        ExitCodeCase{255, "255 (0x000000FF)"},
        ExitCodeCase{0xC0000005u, "3221225477 (0xC0000005) — STATUS_ACCESS_VIOLATION"},
        ExitCodeCase{0xC0000135u, "3221225781 (0xC0000135) — STATUS_DLL_NOT_FOUND"},
        ExitCodeCase{0xC0000142u, "3221225794 (0xC0000142) — STATUS_DLL_INIT_FAILED"},
        ExitCodeCase{0xC0000409u, "3221226505 (0xC0000409) — STATUS_STACK_BUFFER_OVERRUN"},
        ExitCodeCase{0xC0000006u, "3221225478 (0xC0000006)"},
        ExitCodeCase{0xFFFFFFFFu, "4294967295 (0xFFFFFFFF)"}));

#ifndef _WIN32
// A code above 128 means 128 plus a signal number: 139 is 128 + 11, SIGSEGV. 128 itself leaves
// signal 0, so it gets no name.
INSTANTIATE_TEST_SUITE_P(PosixSignals, DescribeExitCodeTest,
                         ::testing::Values(ExitCodeCase{139, "139 (0x0000008B) — SIGSEGV"},
                                           ExitCodeCase{134, "134 (0x00000086) — SIGABRT"},
                                           ExitCodeCase{137, "137 (0x00000089) — SIGKILL"},
                                           ExitCodeCase{128, "128 (0x00000080)"}));
#endif

TEST(CrashMessageTest, HasThreeLinesWithTheDescribedCode) {
  EXPECT_EQ(crash_message(0xC0000005u),
            "llama-server 异常退出\n"
            "退出码: 3221225477 (0xC0000005) — STATUS_ACCESS_VIOLATION\n"
            "请检查模型兼容性或切换到 CPU 模式。");
}

}  // namespace
}  // namespace zelvoro
