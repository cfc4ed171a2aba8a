#pragma once

#include <string_view>

namespace zelvoro {

inline constexpr std::string_view kProductName = "Zelvoro";

// The project version, with the git description for development builds (cmake/version.cmake);
// the window title, `get_app_version` and the packages all show this text.
extern const std::string_view kAppVersion;

}  // namespace zelvoro
