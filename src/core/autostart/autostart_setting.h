#pragma once

#include <filesystem>

#include "core/app_context.h"
#include "core/autostart/autostart.h"
#include "core/result.h"

namespace zelvoro {

// The program an autostart entry of this copy starts: zelvoro (zelvoro.exe) in its folder.
Result<std::filesystem::path> autostart_program(const AppContext& app);

// The platform's place for the entry, the user's folders read from the handle's environment.
Result<AutostartPlace> autostart_place(const AppContext& app);

// Makes the disk agree with the setting: on writes this copy's entry (again, so it names where
// the program is now); off removes the entry if it starts this copy.
Status apply_autostart_setting(const AutostartPlace& place, const std::filesystem::path& program,
                               bool enabled);

// The same for the running copy at its own place.
Status apply_autostart_setting(const AppContext& app, bool enabled);

}  // namespace zelvoro
