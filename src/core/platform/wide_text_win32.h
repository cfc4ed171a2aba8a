#pragma once

#include <string>
#include <string_view>

namespace zelvoro::platform {

// Conversions between UTF-8 and the UTF-16 of the Windows API. The ANSI code page plays no
// part: a Chinese path must survive on a machine set to any locale. Unpaired surrogates and
// invalid UTF-8 become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);
std::wstring wide_from_utf8(std::string_view text);

}  // namespace zelvoro::platform
