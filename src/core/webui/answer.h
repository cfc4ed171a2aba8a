#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/webui/request_route.h"
#include "core/webui/serve_settings.h"
#include "core/webui/served_file.h"

namespace zelvoro::webui {

// What goes back for one request: these bytes first (a found file's head, or a whole answer),
// then the file's bytes when there is a file.
struct Answer {
  std::string bytes;
  std::optional<ServedFile> file;
};

// The answer to a request head (complete, or cut at the head limit): the private paths'
// answers, else the named file from the folder or not found. `from_same_user` is asked only
// for a private path.
Answer answer_request(std::string_view head, const ServeSettings& settings,
                      const SameUserCheck& from_same_user);

}  // namespace zelvoro::webui
