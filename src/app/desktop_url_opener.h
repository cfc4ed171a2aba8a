#pragma once

#include "core/webui/url_opener.h"

namespace zelvoro::app {

// Opens URLs with the desktop's default browser. Event thread only.
class DesktopUrlOpener final : public UrlOpener {
 public:
  Status open(const std::string& url) override;
};

}  // namespace zelvoro::app
