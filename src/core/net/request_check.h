#pragma once

#include <optional>
#include <string>

#include "core/net/http_client.h"

namespace zelvoro::net {

// What makes a request unfit to send, checked before any platform sees it: a scheme other
// than http or https, a method or header name that is not an HTTP token, a header value with a
// line break or NUL (which would smuggle a header or a second request into the stream), or an
// address with blanks or control characters. Empty when the request may go out.
std::optional<std::string> request_problem(const HttpRequest& request);

}  // namespace zelvoro::net
