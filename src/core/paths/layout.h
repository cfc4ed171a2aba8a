#pragma once

#include <filesystem>
#include <string_view>

namespace zelvoro {

// How a copy of Zelvoro keeps its files. A portable copy keeps config.json, models/, webui/
// and logs/ beside the executable, as it always has. An installed copy never writes into its
// own folder: its settings and data go to the user's folders.
enum class Layout { kPortable, kInstalled };

// A file that packages and installers put beside the executable. It makes the copy an installed
// one even where the folder is writable (root running the program from /opt, an administrator on
// Windows), so that nothing is written into the installed folder.
inline constexpr std::string_view kInstalledMarkerName = "installed.txt";

// Installed when the marker is there or the folder cannot be written; portable otherwise.
Layout detect_layout(const std::filesystem::path& program_dir);

// "portable" or "installed", as the page shows it.
std::string_view layout_name(Layout layout);

}  // namespace zelvoro
