/*
 * Checks the texts that start the program with the session: a desktop entry on Linux and a Run key
 * command on Windows. Each format has a function that builds the text for a program path and one
 * that tells whether a given text starts that program. The tests pin the exact text, then feed it
 * back with the same or another path, because that answer decides whose entry it is. The Run key
 * functions work on text alone, so their test is built on both platforms.
 */
#include "core/autostart/autostart_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvoro {
namespace {

#ifndef _WIN32
// Desktop entries exist on Linux only; Windows shows these paths with backslashes.
struct ExecCase {
  const char* name;
  std::string program;
  std::string exec_line;  // as written in the file
};

// GoogleTest finds this by its name and prints the row's name instead of the bytes of the struct.
void PrintTo(const ExecCase& row, std::ostream* out) { *out << row.name; }

class DesktopEntryTest : public ::testing::TestWithParam<ExecCase> {};

// The desktop-entry rules: inside the quotes `"`, '`', '$' and '\' get a backslash, '%' doubles,
// then the value's own escapes double every backslash and spell out line breaks.
TEST_P(DesktopEntryTest, QuotesAndEscapesTheProgram) {
  std::string text = desktop_entry_text(GetParam().program);
  // The leading line break ties the match to a line of its own; without it the search could also
  // hit the end of a `TryExec=` line.
  EXPECT_NE(text.find("\nExec=" + GetParam().exec_line + "\n"), std::string::npos) << text;
  EXPECT_TRUE(desktop_entry_starts(text, GetParam().program)) << text;
}

// The expected lines are raw strings, so they read as the file's bytes. Two passes act on a
// backslash: `a\b` becomes `a\\b` by quoting and `a\\\\b` by the value's escapes. A quote becomes
// `\"` and then `\\"`, and a real line break ends as the two characters `\n`.
INSTANTIATE_TEST_SUITE_P(
    Programs, DesktopEntryTest,
    ::testing::Values(
        ExecCase{"installed", "/opt/zelvoro/zelvoro", R"("/opt/zelvoro/zelvoro" --autostart)"},
        ExecCase{"blank_and_chinese", "/home/张三/my apps/zelvoro",
                 R"("/home/张三/my apps/zelvoro" --autostart)"},
        ExecCase{"shell_characters", "/tmp/a\"b`c$d/zelvoro",
                 R"("/tmp/a\\"b\\`c\\$d/zelvoro" --autostart)"},
        ExecCase{"backslash", "/tmp/a\\b/zelvoro", R"("/tmp/a\\\\b/zelvoro" --autostart)"},
        ExecCase{"percent_is_no_field_code", "/tmp/100%/zelvoro",
                 R"("/tmp/100%%/zelvoro" --autostart)"},
        ExecCase{"line_break", "/tmp/a\nb/zelvoro", R"("/tmp/a\nb/zelvoro" --autostart)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopEntryTest, IsAnAutostartApplicationEntry) {
  // Only `Exec` carries quotes and the argument; `TryExec` holds the bare path.
  EXPECT_EQ(desktop_entry_text("/opt/zelvoro/zelvoro"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zelvoro\n"
            "Comment=本地大模型推理服务启动器\n"
            "Exec=\"/opt/zelvoro/zelvoro\" --autostart\n"
            "TryExec=/opt/zelvoro/zelvoro\n"
            "Icon=zelvoro\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(DesktopEntryTest, AnEntryOfAnotherCopyIsNotOurs) {
  std::string entry = desktop_entry_text("/opt/zelvoro/zelvoro");
  EXPECT_FALSE(desktop_entry_starts(entry, "/home/u/zelvoro/zelvoro"));
  // This path is a beginning of the stored one, so the comparison has to cover the whole value.
  EXPECT_FALSE(desktop_entry_starts(entry, "/opt/zelvoro/zelvor"));
  EXPECT_FALSE(desktop_entry_starts("", "/opt/zelvoro/zelvoro"));
  // Another program's entry that happens to mention the path elsewhere.
  EXPECT_FALSE(
      desktop_entry_starts("[Desktop Entry]\nExec=/opt/zelvoro/zelvoro\n", "/opt/zelvoro/zelvoro"));
  // The `TryExec` line is enough to recognise the program, and a carriage return at its end does
  // not count as part of the path.
  EXPECT_TRUE(desktop_entry_starts("TryExec=/opt/zelvoro/zelvoro\r\n", "/opt/zelvoro/zelvoro"));
}

#endif

TEST(RunKeyTest, QuotesTheProgramForTheBlankInProgramFiles) {
  // On POSIX these are plain file names; the text is what matters.
  std::filesystem::path program = "C:\\Program Files\\Zelvoro\\zelvoro.exe";
  std::wstring command = run_key_command(program);
  EXPECT_EQ(command, L"\"C:\\Program Files\\Zelvoro\\zelvoro.exe\" --autostart");
  EXPECT_TRUE(run_key_command_starts(command, program));
  EXPECT_TRUE(
      run_key_command_starts(L"\"c:\\program files\\zelvoro\\ZELVORO.EXE\" --autostart", program))
      << "Windows paths compare without case";
  // The argument is not needed for a match, only the quoted program.
  EXPECT_TRUE(run_key_command_starts(L"\"C:\\Program Files\\Zelvoro\\zelvoro.exe\"", program));
  // Guards against matching by prefix: the name goes on after `.exe`.
  EXPECT_FALSE(run_key_command_starts(L"\"C:\\Program Files\\Zelvoro\\zelvoro.exe2\"", program));
  EXPECT_FALSE(run_key_command_starts(L"\"D:\\Zelvoro\\zelvoro.exe\" --autostart", program));
  EXPECT_FALSE(run_key_command_starts(L"", program));
}

}  // namespace
}  // namespace zelvoro
