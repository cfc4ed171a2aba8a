/*
 * Finds the user's roaming and local folders on Windows and reads environment variables as UTF-16.
 * The search takes each folder from its own variable through the given lookup and builds only a
 * missing one from the profile folder, so an unknown profile is an error only then.
 */
#include <windows.h>

#include <cwchar>

#include "core/platform/paths.h"
#include "core/platform/user_folders.h"
#include "core/platform/wide_text_win32.h"

namespace zelvoro::platform {
namespace {

// "C:\..." or "\\server\...": a relative value would resolve against whatever folder the
// program happens to start in.
std::optional<std::filesystem::path> absolute_setting(const EnvironmentLookup& environment,
                                                      std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty()) return std::nullopt;
  auto path = path_from_utf8(*value);
  // "C:data" and "\data" are refused too: is_absolute wants a drive or server as well as a root.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

const std::string_view kUserFolderName = "Zelvoro";

std::optional<std::string> environment_variable(std::string_view name) {
  std::wstring wide_name = wide_from_utf8(name);
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_from_wide(value);
}

Result<UserBaseFolders> user_base_folders(const EnvironmentLookup& environment) {
  auto config = absolute_setting(environment, "APPDATA");
  auto data = absolute_setting(environment, "LOCALAPPDATA");
  if (!config || !data) {
    auto profile = absolute_setting(environment, "USERPROFILE");
    if (!profile) return fail("the user's profile folder is not known (USERPROFILE is not set)");
    if (!config) config = *profile / "AppData" / "Roaming";
    if (!data) data = *profile / "AppData" / "Local";
  }
  return UserBaseFolders{*config, *data};
}

}  // namespace zelvoro::platform
