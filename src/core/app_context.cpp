/*
 * Finds the program's folder; a lookup carried by the handle takes precedence over the path of the
 * running executable.
 */
#include "core/app_context.h"

#include "core/platform/paths.h"

namespace zelvoro {

Result<std::filesystem::path> executable_dir() {
  auto path = platform::executable_path();
  if (!path) return fail("Cannot get exe path: " + path.error());
  return path->parent_path();
}

Result<std::filesystem::path> executable_folder(const AppContext& app) {
  return app.exe_dir ? app.exe_dir() : executable_dir();
}

}  // namespace zelvoro
