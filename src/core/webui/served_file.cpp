#include "core/webui/served_file.h"

#include <string>
#include <system_error>
#include <utility>

#include "core/platform/paths.h"
#include "core/webui/http_request.h"
#include "core/webui/request_route.h"

namespace zelvoro::webui {

std::optional<ServedFile> open_served_file(const std::filesystem::path& folder,
                                           std::string_view name) {
  if (!stays_inside_folder(name)) return std::nullopt;
  std::filesystem::path relative = platform::path_from_utf8(std::string(name));
  // The platform's own reading of the name is the last word on whether joining it could replace
  // the folder (a root name or root on Windows that the text rules did not foresee).
  if (relative.has_root_name() || relative.has_root_directory()) return std::nullopt;
  std::filesystem::path file = folder / relative;

  // The name is followed to where it really is, and served only from inside the folder: a
  // symbolic link in the folder may point anywhere (webui/etc -> /etc), and whatever the
  // folder links to would otherwise be readable by every page of this server. Links that stay
  // inside are fine.
  std::error_code error;
  auto real_folder = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  auto real_file = std::filesystem::canonical(file, error);
  if (error) return std::nullopt;
  auto inside = real_file.lexically_relative(real_folder);
  if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".") return std::nullopt;
  // Nor from the program's own folder, by a link or by another name the file system gives it
  // (a short 8.3 name on Windows): what is compared is the folder itself, not its spelling.
  auto first = real_folder / *inside.begin();
  if (in_private_folder(platform::display_path(*inside.begin())) ||
      std::filesystem::equivalent(first, real_folder / std::string(kPrivateFolder), error)) {
    return std::nullopt;
  }

  // Only regular files: reading a pipe or a device could block the thread that serves every
  // client.
  if (!std::filesystem::is_regular_file(real_file, error)) return std::nullopt;
  auto opened = platform::ReadOnlyFile::open(real_file);
  if (!opened || !opened->is_regular()) return std::nullopt;
  // The size of what was opened, not of whatever the name points to a moment later.
  auto size = opened->size();
  if (!size) return std::nullopt;
  ServedFile served{std::move(*opened), *size};
  return served;
}

}  // namespace zelvoro::webui
