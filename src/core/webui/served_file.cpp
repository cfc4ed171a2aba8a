#include "core/webui/served_file.h"

#include <string>
#include <system_error>
#include <utility>

#include "core/platform/paths.h"
#include "core/webui/http_request.h"

namespace zelvoro::webui {

std::optional<ServedFile> open_served_file(const std::filesystem::path& folder,
                                           std::string_view name) {
  if (!stays_inside_folder(name)) return std::nullopt;
  std::filesystem::path relative = platform::path_from_utf8(std::string(name));
  // The platform's own reading of the name is the last word on whether joining it could replace
  // the folder (a root name or root on Windows that the text rules did not foresee).
  if (relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
  std::filesystem::path file = folder / relative;

  // Only regular files (symbolic links followed: the folder is the user's): reading a pipe or a
  // device could block the thread that serves every client.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  auto opened = platform::ReadOnlyFile::open(file);
  if (!opened || !opened->is_regular()) return std::nullopt;
  // The size of what was opened, not of whatever the name points to a moment later.
  auto size = opened->size();
  if (!size) return std::nullopt;
  ServedFile served{std::move(*opened), *size};
  return served;
}

}  // namespace zelvoro::webui
