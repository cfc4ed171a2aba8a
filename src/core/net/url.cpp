/*
 * Takes http and https addresses apart as text, compares them by origin and works out where a
 * redirect leads. split() is the common base: it finds the scheme, drops credentials and separates
 * the authority from the rest, and the origin, host and redirect functions build on its result.
 * Failure is told by an empty string or nullopt, not by an exception. The pieces are views into
 * the caller's text, so that text has to outlive them.
 */
#include "core/net/url.h"
#include "core/text/ascii.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zelvoro::net {

namespace {

// "http" or "https" when the address starts with that scheme and "://", else empty.
std::string scheme_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  // Lowering the case keeps the length, and split() uses that length to skip the scheme in the
  // original address.
  std::string scheme = ascii_lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" ? scheme : std::string();
}

struct Parts {
  std::string scheme;
  std::string_view authority;  // without credentials
  std::string_view rest;       // from the path on (may be empty)
};

std::optional<Parts> split(std::string_view url) {
  Parts parts;
  parts.scheme = scheme_of(url);
  if (parts.scheme.empty()) return std::nullopt;
  std::string_view after = url.substr(parts.scheme.size() + 3);
  auto end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  parts.rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  // Only the authority is searched, so an '@' in the path or query is not taken for the end of
  // credentials.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return std::nullopt;
  parts.authority = authority;
  return parts;
}

bool has_blank_or_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 32 || byte == 127;
  });
}

// Removes "." and ".." segments as RFC 3986 section 5.2.4 does.
std::string without_dot_segments(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  std::vector<std::string_view> segments;
  bool trailing = false;
  // The `<=` allows one more round after a final slash; its empty segment keeps that slash in the
  // result.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    trailing = false;
    if (segment == "..") {
      // The first segment is the empty one before the leading slash. It stays, so extra ".."
      // cannot climb above the root: `/../a` gives `/a`.
      if (segments.size() > 1) segments.pop_back();
      trailing = true;
    } else if (segment == ".") {
      trailing = true;
    } else {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  // A path that ends in a dot segment names a folder: `/a/b/..` becomes `/a/`, not `/a`.
  if (trailing) out += '/';
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

}  // namespace

std::string url_origin(std::string_view url) {
  auto parts = split(url);
  if (!parts) return {};
  std::string host_port = ascii_lower(parts->authority);
  // The port follows the last colon unless that colon is inside an IPv6 literal.
  auto colon = host_port.rfind(':');
  auto bracket = host_port.rfind(']');
  // In `[::1]` the last colon comes before the bracket, so there is no port; in `[::1]:8080` it
  // comes after.
  bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (has_port) {
    std::string port = host_port.substr(colon + 1);
    host_port.erase(colon);
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return {};
    }
    // Leading zeros go, so that equal ports compare equal: `0443` becomes `443` and `000` becomes
    // `0`. An empty port, as in `hub.example:`, counts as none and gets the scheme's default.
    auto first = port.find_first_not_of('0');
    port = first == std::string::npos ? (port.empty() ? "" : "0") : port.substr(first);
    has_port = !port.empty();
    if (has_port) host_port += ":" + port;
  }
  // Catches an authority without a host, such as `:80`, whose text would begin with the colon.
  if (host_port.empty() || host_port.front() == ':') return {};
  if (!has_port) host_port += parts->scheme == "https" ? ":443" : ":80";
  return parts->scheme + "://" + host_port;
}

std::string url_host(std::string_view url) {
  auto parts = split(url);
  if (!parts) return {};
  std::string_view authority = parts->authority;
  if (!authority.empty() && authority.front() == '[') {
    // An IPv6 literal keeps its brackets, because its own colons would otherwise be taken for the
    // start of a port.
    auto close = authority.find(']');
    return std::string(authority.substr(0, close == std::string_view::npos ? close : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

// Tries the forms of a Location from the most complete to the least: with a scheme, `//host`,
// absolute path, query alone, fragment alone, relative path.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
  if (location.empty() || has_blank_or_control(location)) return std::nullopt;
  auto base_parts = split(base);
  if (!base_parts) return std::nullopt;
  // A scheme is letters, digits, '+', '-' and '.' before the first ':' that comes before any
  // '/', '?' or '#'.
  auto colon = location.find(':');
  auto delimiter = location.find_first_of("/?#");
  if (colon != std::string_view::npos &&
      (delimiter == std::string_view::npos || colon < delimiter)) {
    // The address must name a host (and a port of digits) that the token's origin check can
    // compare; an authority such as `h"x:name` names none.
    if (scheme_of(location).empty() || !split(location) || url_origin(location).empty()) {
      return std::nullopt;
    }
    return std::string(location);
  }
  // Built from the authority without credentials, so those in the base address are not carried
  // over to the new one.
  std::string origin = base_parts->scheme + "://" + std::string(base_parts->authority);
  // Has to come before the test for a single '/', which would take the host for part of a path.
  if (location.substr(0, 2) == "//") {
    std::string absolute = base_parts->scheme + ":" + std::string(location);
    if (!split(absolute) || url_origin(absolute).empty()) return std::nullopt;
    return absolute;
  }
  std::string_view base_rest = base_parts->rest;
  std::string_view base_path = base_rest.substr(0, base_rest.find_first_of("?#"));
  if (location.front() == '/') {
    // Dot segments are removed from the path alone; a query such as `?p=../x` stays as it is.
    auto query = location.find_first_of("?#");
    return origin + without_dot_segments(location.substr(0, query)) +
           std::string(query == std::string_view::npos ? std::string_view()
                                                       : location.substr(query));
  }
  if (location.front() == '?')
    return origin + std::string(base_path.empty() ? "/" : base_path) + std::string(location);
  // A lone fragment keeps the base's path and query and replaces its fragment: `/a?q=1#old` with
  // `#new` gives `/a?q=1#new`.
  if (location.front() == '#')
    return origin + std::string(base_rest.substr(0, base_rest.find('#')));
  // Keeps the base path up to its last slash: from `/a/b`, the Location `../c?x=1` becomes
  // `/a/../c` and then `/c?x=1`. With no slash, npos + 1 wraps to 0 and the directory is empty.
  std::string directory(base_path.substr(0, base_path.rfind('/') + 1));
  if (directory.empty()) directory = "/";
  auto query = location.find_first_of("?#");
  return origin + without_dot_segments(directory + std::string(location.substr(0, query))) +
         std::string(query == std::string_view::npos ? std::string_view() : location.substr(query));
}

// Works byte by byte, so a UTF-8 `é` becomes `%C3%A9`. A '%' is encoded as well (`50%` gives
// `50%25`), so text that is already encoded must not be passed in again.
std::string percent_encode(std::string_view text, bool keep_slashes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ascii_alnum || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slashes && c == '/')) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 15]);
    }
  }
  return out;
}

}  // namespace zelvoro::net
