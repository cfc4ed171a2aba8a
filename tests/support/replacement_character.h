#pragma once

#include <string>

namespace zelvoro::testing {

// U+FFFD in UTF-8: what a byte that is not text becomes.
inline const std::string kReplacement = "\xEF\xBF\xBD";

}  // namespace zelvoro::testing
