#pragma once

#include <filesystem>
#include <vector>

#include "core/app_context.h"
#include "core/result.h"

namespace zelvoro {

// The folders that hold models, in the order a start searches them when no model is
// configured: models/ beside the executable, then the executable folder itself. The one place
// that decides where models live; the start's search and the model library both ask it.
Result<std::vector<std::filesystem::path>> model_folders(const AppContext& app);

}  // namespace zelvoro
