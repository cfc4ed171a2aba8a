#pragma once

#include <filesystem>
#include <fstream>

#include "core/result.h"

namespace zelvoro::platform {

// Puts `from` in the place of `to` in one step: whoever opens `to` gets the old file or the
// new one, never a mix. The error is the system's text.
//
// Windows refuses to replace a file that another handle has open, and refuses to open a file
// for the moment it is being replaced. Both last only as long as the other side's read or
// rename, so both operations try again for up to a second there before they give up.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens `file` for reading in binary mode; the error is the system's text.
Status open_for_reading(std::ifstream& in, const std::filesystem::path& file);

// Whether this process may create files in `folder` (false when it does not exist). On POSIX
// the system answers for the effective user; Windows' access lists can only be asked by trying,
// so there a probe file is created and deleted again at once.
bool folder_is_writable(const std::filesystem::path& folder);

}  // namespace zelvoro::platform
