/*
 * Derives the model search list from the executable's folder, passing on the error when that
 * folder is unknown.
 */
#include "core/models/model_folders.h"

#include "core/server/locate.h"

namespace zelvoro {

Result<std::vector<std::filesystem::path>> model_folders(const AppContext& app) {
  auto folder = executable_folder(app);
  if (!folder) return fail(folder.error());
  return std::vector<std::filesystem::path>{*folder / "models", *folder};
}

}  // namespace zelvoro
