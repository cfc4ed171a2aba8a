#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro {

// The file's bytes, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& file);

// Gives the file exactly these bytes, creating it if need be, or answers the system's error
// text. The bytes go to a temporary file beside it that then replaces it, so a reader never
// sees half a file and a failed write leaves the old content in place.
Status replace_whole_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace zelvoro
