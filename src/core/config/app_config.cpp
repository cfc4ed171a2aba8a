#include "core/config/app_config.h"

#include <iostream>
#include <map>
#include <mutex>
#include <system_error>

#include "core/config/config_file.h"
#include "core/config/whole_file.h"
#include "core/events/event_names.h"
#include "core/paths/app_paths.h"
#include "core/platform/file_access.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

// The problem last told for each config.json, so that a file that stays unreadable is not
// told again at every one of the many loads (each start, each visit of the settings).
class ToldNotices {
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

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> told_;
};

ToldNotices& told_notices() {
  static ToldNotices notices;
  return notices;
}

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
  if (told_notices().is_news(file, loaded.notice)) tell_config_notice(app, loaded.notice);
  return std::move(loaded.config);
}

void tell_config_notice(const AppContext& app, const std::string& text) {
  app.log("[配置] " + text);
  app.emit(events::kConfigNotice, text);
}

}  // namespace zelvoro
