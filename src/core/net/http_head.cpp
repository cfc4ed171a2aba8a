/*
 * Looks up a response header by name without regard to letter case, as HTTP header names require.
 */
#include <algorithm>
#include <cctype>

#include "core/net/http_client.h"

namespace zelvoro::net {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// When a header is repeated, the first entry wins; a header that is present but empty gives an
// empty string, not nullopt.
std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& entry : headers) {
    if (same_name(entry.name, name)) return entry.value;
  }
  return std::nullopt;
}

}  // namespace zelvoro::net
