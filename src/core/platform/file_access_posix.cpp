#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/platform/file_access.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

Status open_for_reading(std::ifstream& in, const std::filesystem::path& file) {
  in.open(file, std::ios::binary);
  if (!in) return fail(last_os_error_text());
  return {};
}

bool folder_is_writable(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  return faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace zelvoro::platform
