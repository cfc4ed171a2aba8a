#include "core/config/app_config.h"

#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/config/config_file.h"
#include "core/config/whole_file.h"
#include "core/events/event_names.h"
#include "core/paths/app_paths.h"
#include "core/platform/file_access.h"
#include "core/platform/paths.h"

namespace zelvoro {

namespace fs = std::filesystem;

// The problem last told for each config.json, so that a file that stays unreadable is not
// told again at every one of the many loads (each start, each visit of the settings), and what
// was told before the page could hear it.
class ConfigNotices {
 public:
  // Whether `notice` (empty: no problem) is news for `file`.
  bool is_news(const fs::path& file, const std::string& notice) {
    std::lock_guard lock(mutex_);
    std::string key = platform::display_path(file);
    if (notice.empty()) {
      told_.erase(key);
      return false;
    }
    auto [at, inserted] = told_.try_emplace(key, notice);
    if (!inserted && at->second == notice) return false;
    at->second = notice;
    return true;
  }

  // Keeps `notice` for the page when it is told before the page listens.
  void keep_unless_heard(const std::string& notice) {
    std::lock_guard lock(mutex_);
    if (!page_listens_) unheard_.push_back(notice);
  }

  // The page listens from now on: the notices it has not heard, once.
  std::vector<std::string> take_unheard() {
    std::lock_guard lock(mutex_);
    page_listens_ = true;
    return std::exchange(unheard_, {});
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> told_;
  // Events emitted before the page has subscribed to them never reach it, and the first loads
  // (the start-up settings, a start with the session) come before the page.
  bool page_listens_ = false;
  std::vector<std::string> unheard_;
};

std::shared_ptr<ConfigNotices> make_config_notices() { return std::make_shared<ConfigNotices>(); }

namespace {

// Takes the settings beside a program whose folder cannot be written into the user's
// config.json, while that does not exist yet. Gives what to tell the user, or nothing.
std::string take_over_settings(const AppPaths& paths) {
  if (!paths.program_dir_unwritable) return "";
  fs::path beside = paths.program_dir / "config.json";
  std::error_code error;
  if (fs::exists(paths.config_file, error) || !fs::is_regular_file(beside, error)) return "";
  std::string why = "程序所在的文件夹 " + platform::display_path(paths.program_dir) + " 无法写入";
  std::string where = platform::display_path(paths.config_file);
  auto bytes = read_whole_file(beside, kLargestConfigBytes + 1);
  if (!bytes) {
    return why + "，其中的 config.json 也无法读取 (" + bytes.error() + ")；设置从现在起保存在 " +
           where;
  }
  // The bytes as they are, also a file the load then finds unusable: it keeps them as a backup.
  // Readable by the user alone, as the file may hold an API key.
  if (Status copied =
          replace_whole_file(paths.config_file, *bytes, platform::FileAccess::kOwnerOnly);
      !copied) {
    return why + "，设置无法保存到 " + where + " (" + copied.error() + ")";
  }
  return why + "：设置已从其中的 config.json 读入，从现在起保存在 " + where;
}

}  // namespace

ServerConfig load_app_config(const AppContext& app) {
  fs::path file = config_file_location(app);
  if (auto paths = app_paths(app)) {
    if (std::string taken = take_over_settings(*paths); !taken.empty()) {
      std::cerr << "[config] " << taken << "\n" << std::flush;
      tell_config_notice(app, taken);
    }
  }
  LoadedConfig loaded = read_config_file(file);
  if (!loaded.error_line.empty()) std::cerr << loaded.error_line << std::flush;
  if (!app.config_notices || app.config_notices->is_news(file, loaded.notice)) {
    if (!loaded.notice.empty()) tell_config_notice(app, loaded.notice);
  }
  return std::move(loaded.config);
}

void tell_config_notice(const AppContext& app, const std::string& text) {
  app.log("[配置] " + text);
  app.emit(events::kConfigNotice, text);
  if (app.config_notices) app.config_notices->keep_unless_heard(text);
}

void tell_unheard_config_notices(const AppContext& app) {
  if (!app.config_notices) return;
  for (const auto& text : app.config_notices->take_unheard()) {
    app.log("[配置] " + text);
    app.emit(events::kConfigNotice, text);
  }
}

}  // namespace zelvoro
