/*
 * Finds the executable through the /proc/self/exe link and keeps path bytes as they are, except in
 * display text, where replaced bytes mean it may no longer name the same file.
 */
#include <system_error>

#include "core/platform/paths.h"
#include "core/text/utf8.h"

namespace zelvoro::platform {

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
  return path;
}

std::string display_path(const std::filesystem::path& path) {
  return replace_invalid_utf8(path.native());
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(text);
}

}  // namespace zelvoro::platform
