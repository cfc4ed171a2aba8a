#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvoro::net {

// The scheme, host and port of an http or https address, in lower case, with the port the
// scheme implies written out (`https://Hub.example/x` and `https://hub.example:443` give the
// same text); credentials in the address are not part of it. Empty for anything else. Two
// addresses lead to the same server exactly when their origins are equal.
std::string url_origin(std::string_view url);

// Where a redirect's Location leads, seen from the address that answered: an absolute http or
// https address, one without a scheme (`//host/path`), an absolute path or a relative one.
// Nothing for another scheme (file:, ftp:, javascript:), an empty Location, or one with
// blanks or control characters.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location);

// Percent-encodes everything but the unreserved characters of RFC 3986 (and '/' when
// `keep_slashes`, for a file path inside a repository).
std::string percent_encode(std::string_view text, bool keep_slashes = false);

// The host part of an http or https address as written (without port or credentials), for
// messages. Empty for anything else.
std::string url_host(std::string_view url);

}  // namespace zelvoro::net
