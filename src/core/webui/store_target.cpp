/*
 * Sorts request targets into the store's paths and extracts the search text from a query. The path
 * is matched as it stands, without percent-decoding, and the query is carried along raw until
 * search_text decodes it.
 */
#include "core/webui/store_target.h"

#include "core/text/utf8.h"

namespace zelvoro::webui {
namespace {

constexpr std::size_t kMaxSearchBytes = 1000;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == '+') {
      decoded += ' ';
    } else if (c != '%') {
      decoded += c;
    } else {
      // The bounds checks turn an escape cut off at the end, such as "%4", into an error. "%41"
      // gives 4 * 16 + 1 = 65, the letter A.
      int high = at + 1 < text.size() ? hex_value(text[at + 1]) : -1;
      int low = at + 2 < text.size() ? hex_value(text[at + 2]) : -1;
      if (high < 0 || low < 0) return fail("an invalid \"%\" escape");
      decoded += static_cast<char>(high * 16 + low);
      at += 2;
    }
  }
  return decoded;
}

}  // namespace

std::optional<StoreTarget> store_target(std::string_view target) {
  std::size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::string query(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
  if (path == kConversationsPath) {
    return StoreTarget{StoreTarget::Resource::kConversationList, "", std::move(query)};
  }
  if (path == kPresetsPath)
    return StoreTarget{StoreTarget::Resource::kPresets, "", std::move(query)};
  // The slash is required, so a longer name such as "/.zelvoro/conversations2" is no store path. A
  // bare trailing slash gives an empty id, which is left to the id check.
  if (path.starts_with(kConversationsPath) && path.size() > kConversationsPath.size() &&
      path[kConversationsPath.size()] == '/') {
    return StoreTarget{StoreTarget::Resource::kConversation,
                       std::string(path.substr(kConversationsPath.size() + 1)), std::move(query)};
  }
  return std::nullopt;
}

Result<std::string> search_text(std::string_view query) {
  std::string found;
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    std::size_t equals = pair.find('=');
    // The name is compared undecoded, so "%71=x" is not taken for "q".
    if (pair.substr(0, equals) != "q") continue;
    auto value = percent_decoded(equals == std::string_view::npos ? std::string_view()
                                                                  : pair.substr(equals + 1));
    if (!value) return value;
    // The last one wins: "q=a&q=b" gives "b".
    found = std::move(*value);
  }
  // Counted after decoding, so "%41" is one byte, not three.
  if (found.size() > kMaxSearchBytes) return fail("the search text is longer than 1000 bytes");
  if (!is_valid_utf8(found)) return fail("the search text is not UTF-8");
  return found;
}

}  // namespace zelvoro::webui
