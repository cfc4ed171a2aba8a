#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvoro {

// The argument the autostart entry passes: Zelvoro then starts in the tray, without its window.
inline constexpr std::string_view kAutostartArgument = "--autostart";

// The XDG autostart entry (a .desktop file) that starts `program` with the session. The path is
// quoted and escaped by the desktop-entry rules, so any path survives.
std::string desktop_entry_text(const std::filesystem::path& program);

// The command line the Windows Run key holds: the program in quotes and the argument.
std::wstring run_key_command(const std::filesystem::path& program);

// Whether an existing entry starts this `program`: its TryExec line names it, or the Run value's
// command begins with it. Switching the setting off removes only such an entry, never one that
// another copy of Zelvoro (a portable one beside an installed one) wrote.
bool desktop_entry_starts(std::string_view entry, const std::filesystem::path& program);
bool run_key_command_starts(std::wstring_view command, const std::filesystem::path& program);

}  // namespace zelvoro
