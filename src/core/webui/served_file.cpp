#include "core/webui/served_file.h"

#include <string>
#include <system_error>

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
  ServedFile served;
  // The pieces read are large; a stream buffer would only copy them once more.
  served.stream.rdbuf()->pubsetbuf(nullptr, 0);
  served.stream.open(file, std::ios::binary);
  if (!served.stream) return std::nullopt;
  // The size of what was opened, not of whatever the name points to a moment later.
  served.stream.seekg(0, std::ios::end);
  auto end = served.stream.tellg();
  served.stream.seekg(0, std::ios::beg);
  if (end < 0 || !served.stream) return std::nullopt;
  served.size = static_cast<std::uint64_t>(end);
  return served;
}

}  // namespace zelvoro::webui
