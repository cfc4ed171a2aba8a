#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "core/platform/file_access.h"
#include "core/result.h"

namespace zelvoro {

// The file's bytes, at most `limit` of them, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& file,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max());

// Gives the file exactly these bytes, creating it if need be, or answers the system's error
// text. The bytes go to a temporary file beside it (see temporary_files.h), reach the disk, and
// then replace it, so that neither a reader nor a power loss ever meets half a file, and a
// failed write leaves the old content in place. `access` decides who may read the new file.
Status replace_whole_file(const std::filesystem::path& file, std::string_view bytes,
                          platform::FileAccess access = platform::FileAccess::kShared);

}  // namespace zelvoro
