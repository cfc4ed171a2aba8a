#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/paths.h"
#include "core/platform/user_folders.h"

namespace zelvoro::testing {

// An environment given as a table instead of the process's own.
inline platform::EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// An environment whose user configuration and data folders are `config` and `data`, under the
// names this platform reads.
inline platform::EnvironmentLookup user_environment(const std::filesystem::path& config,
                                                    const std::filesystem::path& data) {
  auto text = [](const std::filesystem::path& path) { return platform::display_path(path); };
#ifdef _WIN32
  return environment_of({{"APPDATA", text(config)}, {"LOCALAPPDATA", text(data)}});
#else
  return environment_of({{"XDG_CONFIG_HOME", text(config)}, {"XDG_DATA_HOME", text(data)}});
#endif
}

}  // namespace zelvoro::testing
