#pragma once

#include "core/app_context.h"
#include "core/result.h"
#include "core/webui/store_requests.h"

namespace zelvoro::webui {

// The store of this copy (its conversations folder and presets file, app_paths.h) with a new
// token for this run. Nothing is created on disk until the page first saves.
Result<StoreAccess> open_store_access(const AppContext& app);

}  // namespace zelvoro::webui
