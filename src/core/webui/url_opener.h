#pragma once

#include <string>

#include "core/result.h"

namespace zelvoro {

// Opens a URL in the user's default browser (the shell's desktop service in the program).
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open(const std::string& url) = 0;
};

}  // namespace zelvoro
