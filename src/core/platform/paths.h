#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace zelvoro::platform {

// Full path of the running executable, or the system's error text.
Result<std::filesystem::path> executable_path();

// The path as UTF-8 text in the platform's display form (backslashes on Windows); characters
// that cannot be represented become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The file: URL of the path (made absolute), its UTF-8 bytes percent-encoded: what the desktop's
// opener takes to show a folder or open a file with its usual program.
std::string file_url(const std::filesystem::path& path);

// A path from UTF-8 text (on Windows the text is widened, never read in the ANSI code page).
std::filesystem::path path_from_utf8(const std::string& text);

}  // namespace zelvoro::platform
