/*
 * Resolves the app's paths first and draws the token second, so a failure in either is passed on
 * before any store object is built.
 */
#include "core/webui/store_access.h"

#include <memory>

#include "core/paths/app_paths.h"
#include "core/webui/store_token.h"

namespace zelvoro::webui {

Result<StoreAccess> open_store_access(const AppContext& app) {
  auto paths = app_paths(app);
  if (!paths) return fail(paths.error());
  auto token = make_store_token();
  if (!token) return fail(token.error());
  return StoreAccess{
      std::make_shared<ConversationStore>(paths->conversation_dir, paths->presets_file),
      std::move(*token)};
}

}  // namespace zelvoro::webui
