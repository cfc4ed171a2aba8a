#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"

namespace zelvoro {

// The files of the newest session kept in `folder`, its earlier part first; none when the
// folder holds no session.
std::vector<std::filesystem::path> latest_session_files(const std::filesystem::path& folder);

// The file that "打开日志文件" opens: the newest session's current part, or an error text.
Result<std::filesystem::path> latest_log_file(const std::filesystem::path& folder);

// Writes the newest session's log (its parts joined) to `destination`, or an error text.
Status export_latest_session(const std::filesystem::path& folder,
                             const std::filesystem::path& destination);

}  // namespace zelvoro
