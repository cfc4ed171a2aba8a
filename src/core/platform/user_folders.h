#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro::platform {

// An environment variable's value as UTF-8 text; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// This process's environment (on Windows read as UTF-16, never in the ANSI code page).
std::optional<std::string> environment_variable(std::string_view name);

// The user's base folders by the platform's convention: on Linux $XDG_CONFIG_HOME and
// $XDG_DATA_HOME (when set to an absolute path; otherwise ~/.config and ~/.local/share), on
// Windows %APPDATA% (roaming settings) and %LOCALAPPDATA% (machine-local data). An error when
// not even the user's home folder is known.
struct UserBaseFolders {
  std::filesystem::path config;
  std::filesystem::path data;
};
Result<UserBaseFolders> user_base_folders(const EnvironmentLookup& environment);

// The name of the program's own folder inside them: "zelvoro" on Linux (lower case, as its
// neighbours there), "Zelvoro" on Windows.
extern const std::string_view kUserFolderName;

}  // namespace zelvoro::platform
