/*
 * Tests a request's address, method and headers in turn and returns the message for the first
 * problem found.
 */
#include "core/net/request_check.h"

#include <algorithm>
#include <cctype>

namespace zelvoro::net {

namespace {

// Accepts bytes 33 to 126 except the separators, so `X-Id` passes while `X-Id:` and an empty text
// fail.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte > 32 && byte < 127 && kSeparators.find(c) == std::string_view::npos;
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && lower(url.substr(0, scheme.size())) == scheme;
}

}  // namespace

std::optional<std::string> request_problem(const HttpRequest& request) {
  if (!starts_with_scheme(request.url, "http://") && !starts_with_scheme(request.url, "https://")) {
    return "only http and https addresses can be fetched";
  }
  if (std::any_of(request.url.begin(), request.url.end(), [](char c) {
        // Bytes from 128 up pass, so an address with unescaped UTF-8 letters is not refused here.
        auto byte = static_cast<unsigned char>(c);
        return byte <= 32 || byte == 127;
      })) {
    return "the address holds a blank or a control character";
  }
  if (!is_token(request.method)) return "the request method is not a valid HTTP token";
  for (const auto& header : request.headers) {
    if (!is_token(header.name)) return "a header name is not a valid HTTP token";
    // The explicit length of 3 is needed: without it the set would end at the NUL and not contain
    // it.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return "a header value holds a line break or NUL";
    }
  }
  return std::nullopt;
}

}  // namespace zelvoro::net
