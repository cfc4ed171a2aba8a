#pragma once

#include <string>
#include <string_view>

namespace zelvoro::platform {

// A line another program wrote that is not valid UTF-8, as UTF-8 text. On Windows it is read
// in the system's ANSI code page (how a server there prints a path from its command line, say
// a Chinese model folder on a GBK system); elsewhere, and where that reading fails, each
// invalid byte becomes U+FFFD.
std::string text_from_program_output(std::string_view bytes);

}  // namespace zelvoro::platform
