#pragma once

#include <string_view>

namespace zelvoro {

inline constexpr std::string_view kProductName = "Zelvoro";
inline constexpr std::string_view kAppVersion = "2.0.9";

}  // namespace zelvoro
