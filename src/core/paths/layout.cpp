#include "core/paths/layout.h"

#include <system_error>

#include "core/platform/file_access.h"

namespace zelvoro {

Layout detect_layout(const std::filesystem::path& program_dir) {
  std::error_code error;
  // The marker is looked at first, so that a writable installed folder is never probed.
  if (std::filesystem::exists(program_dir / kInstalledMarkerName, error)) return Layout::kInstalled;
  return platform::folder_is_writable(program_dir) ? Layout::kPortable : Layout::kInstalled;
}

std::string_view layout_name(Layout layout) {
  return layout == Layout::kPortable ? "portable" : "installed";
}

}  // namespace zelvoro
