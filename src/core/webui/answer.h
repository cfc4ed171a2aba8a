#pragma once

#include <cstddef>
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
  // Bytes of the request's body to read before answering. With `run_with_body` the answer is
  // made from them (answer_with_body); otherwise they are dropped and `bytes` go out.
  std::size_t body_length = 0;
  bool run_with_body = false;
};

// The answer to a request head (complete, or cut at the head limit): the private paths'
// answers, else the named file from the folder or not found. `from_same_user` is asked only
// for a private path.
Answer answer_request(std::string_view head, const ServeSettings& settings,
                      const SameUserCheck& from_same_user);

// The answer to a request whose body answer_request asked for (run_with_body), once it is in.
std::string answer_with_body(std::string_view head, std::string_view body,
                             const ServeSettings& settings);

}  // namespace zelvoro::webui
