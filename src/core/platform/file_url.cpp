/*
 * Makes the path absolute, takes its UTF-8 display text with forward slashes, then picks the URL
 * prefix from the leading slashes and escapes the rest byte by byte. A path that cannot be made
 * absolute is encoded as given.
 */
#include <string>
#include <system_error>

#include "core/platform/paths.h"

namespace zelvoro::platform {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string file_url(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  std::string text = display_path(error ? path : absolute);
  bool windows = std::filesystem::path::preferred_separator == '\\';
  if (windows) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  // "//server/share/…" keeps the server as the URL's host; "C:/…" and "/…" get an empty host.
  bool unc = text.starts_with("//");
  std::string url = unc ? "file:" : "file://";
  if (!unc && !text.starts_with("/")) url += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that the shift below gives a table index from 0 to 15 for bytes above 0x7F too:
    // 0xC3 becomes %C3.
    auto c = static_cast<unsigned char>(text[i]);
    bool drive_colon = windows && !unc && i == 1 && c == ':';
    if (unreserved(c) || drive_colon) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

}  // namespace zelvoro::platform
