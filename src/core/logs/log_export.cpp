/*
 * Finds the newest session by comparing the names in the folder, then either picks one of its
 * files to open or joins its parts into one exported file. Both public operations go through
 * latest_session_files and treat an empty result as an error.
 */
#include "core/logs/log_export.h"

#include <string>
#include <system_error>

#include "core/config/whole_file.h"
#include "core/logs/log_rotation.h"
#include "core/platform/paths.h"

namespace zelvoro {

namespace fs = std::filesystem;

std::vector<fs::path> latest_session_files(const fs::path& folder) {
  std::string newest;
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    std::string session = session_of(platform::display_path(entries->path().filename()));
    // A foreign file yields "", which is never greater, so it cannot win.
    if (session > newest) newest = session;
  }
  std::vector<fs::path> files;
  if (newest.empty()) return files;
  // Oldest lines first: the export joins in this order, and back() is the current part when it
  // exists.
  for (const auto& name : {earlier_part_file(newest), current_part_file(newest)}) {
    if (fs::exists(folder / name, error)) files.push_back(folder / name);
  }
  return files;
}

Result<fs::path> latest_log_file(const fs::path& folder) {
  auto files = latest_session_files(folder);
  if (files.empty()) return fail("还没有日志文件: " + platform::display_path(folder));
  return files.back();
}

Status export_latest_session(const fs::path& folder, const fs::path& destination) {
  auto files = latest_session_files(folder);
  if (files.empty()) return fail("还没有日志文件: " + platform::display_path(folder));
  std::string joined;
  for (const auto& file : files) {
    auto bytes = read_whole_file(file);
    if (!bytes) return fail(platform::display_path(file) + ": " + bytes.error());
    joined += *bytes;
  }
  // Reached only after every part was read, so a failed read leaves the destination untouched.
  if (Status written = replace_whole_file(destination, joined); !written) {
    return fail(platform::display_path(destination) + ": " + written.error());
  }
  return {};
}

}  // namespace zelvoro
