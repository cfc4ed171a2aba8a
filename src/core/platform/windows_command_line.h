#pragma once

#include <string>
#include <string_view>

namespace zelvoro::platform {

// Appends a blank and one argument to a Windows command line so that the usual parsing
// (CommandLineToArgvW, the C runtime) gives it back unchanged: as it is when it holds no blank,
// tab, line break or quote; otherwise in double quotes, each quote escaped, and the
// backslashes before a quote or before the closing quote doubled. Plain text, so it is built
// and tested on every platform.
void append_windows_argument(std::wstring& command_line, std::wstring_view argument);

}  // namespace zelvoro::platform
