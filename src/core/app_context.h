#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/events/event_emitter.h"
#include "core/events/event_names.h"
#include "core/platform/user_folders.h"
#include "core/result.h"

namespace zelvoro {

class UrlOpener;
class ConfigNotices;

// A fresh record of what the user was told about the settings file (config/app_config.h).
std::shared_ptr<ConfigNotices> make_config_notices();

// The application handle that commands, the tray and background threads carry around: whom
// to tell (events), how to open the browser, and where the program's folder is. Cheap to
// copy; every copy reaches the same emitter and opener.
struct AppContext {
  std::shared_ptr<EventEmitter> events;
  std::shared_ptr<UrlOpener> url_opener;
  // The folder beside which config.json, llama/, models/ and webui/ live: the executable's
  // folder in the program, a throw-away folder in tests.
  std::function<Result<std::filesystem::path>()> exe_dir;
  // Where an installed copy learns the user's folders: the process's environment when empty,
  // a table in tests.
  platform::EnvironmentLookup environment = {};
  // What the user has been told about the settings file, shared by every copy.
  std::shared_ptr<ConfigNotices> config_notices = make_config_notices();

  void emit(std::string_view event, const nlohmann::json& payload) const {
    if (events) events->emit(event, payload);
  }
  void log(std::string_view line) const {
    if (events) events->emit_log(line);
  }
};

// The running executable's folder, or "Cannot get exe path: " and the system's text.
Result<std::filesystem::path> executable_dir();

// The folder beside which llama/ (and, for a portable copy, everything else) is looked for:
// the handle's, or the running executable's when the handle names none.
Result<std::filesystem::path> executable_folder(const AppContext& app);

}  // namespace zelvoro
