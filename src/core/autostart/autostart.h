#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/user_folders.h"
#include "core/result.h"

namespace zelvoro {

// Where the entry that starts Zelvoro with the user's session lives. Each platform uses its own
// field: on Linux the XDG autostart folder, which then holds zelvoro.desktop; on Windows a key
// under HKEY_CURRENT_USER, which then holds the value "Zelvoro". Tests name other places.
struct AutostartPlace {
  std::filesystem::path folder;
  std::wstring registry_key;
};

// $XDG_CONFIG_HOME/autostart (~/.config/autostart) on Linux; on Windows the per-user Run key
// Software\Microsoft\Windows\CurrentVersion\Run.
Result<AutostartPlace> default_autostart_place(const platform::EnvironmentLookup& environment);

// Creates or replaces the entry so that it starts `program` with the autostart argument.
Status write_autostart_entry(const AutostartPlace& place, const std::filesystem::path& program);

// Removes the entry; there being none is no error.
Status remove_autostart_entry(const AutostartPlace& place);

// The entry's content (the file's text, or the Run value's command line in UTF-8), if there is
// one.
std::optional<std::string> read_autostart_entry(const AutostartPlace& place);

// Where the entry is, as the settings page shows it: the file's path, or the key and value.
std::string describe_autostart_place(const AutostartPlace& place);

}  // namespace zelvoro
