/*
 * Finds the first place where a query occurs in a conversation and cuts a short excerpt around it,
 * trying the title before the texts. Positions are byte offsets, while the context around a hit is
 * counted in UTF-8 characters, so that a cut does not split one.
 */
#include "core/conversations/conversation_search.h"
#include "core/text/ascii.h"

#include <algorithm>

namespace zelvoro {
namespace {

// Characters shown before and after the hit.
constexpr std::size_t kBefore = 30;
constexpr std::size_t kAfter = 60;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The start of the character `count` characters before `at`, or 0.
std::size_t back_characters(std::string_view text, std::size_t at, std::size_t count) {
  // Each round passes one whole character: just after a two-byte "é", `at` drops by two.
  while (count > 0 && at > 0) {
    --at;
    while (at > 0 && is_continuation(text[at])) --at;
    --count;
  }
  return at;
}

// The end of the character `count` characters after `at`, or the text's end.
std::size_t forward_characters(std::string_view text, std::size_t at, std::size_t count) {
  while (count > 0 && at < text.size()) {
    ++at;
    while (at < text.size() && is_continuation(text[at])) ++at;
    --count;
  }
  return at;
}

}  // namespace

std::optional<std::size_t> find_ignoring_ascii_case(std::string_view text, std::string_view query) {
  // Without this an empty query would match at offset 0 of any text that is not empty.
  if (query.empty() || query.size() > text.size()) return std::nullopt;
  // Bytes are compared one to one, so a hit is exactly as long as the query; search_conversation
  // relies on this when it passes query.size() as the length.
  auto hit = std::search(text.begin(), text.end(), query.begin(), query.end(),
                         [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  if (hit == text.end()) return std::nullopt;
  return static_cast<std::size_t>(hit - text.begin());
}

std::string excerpt_around(std::string_view text, std::size_t at, std::size_t length) {
  at = std::min(at, text.size());
  std::size_t start = back_characters(text, at, kBefore);
  // In 300 ASCII bytes, a hit of 5 at offset 100 gives start 70 and end 165.
  std::size_t end = forward_characters(text, std::min(at + length, text.size()), kAfter);
  std::string excerpt;
  if (start > 0) excerpt += "…";
  bool blank_pending = false;
  for (std::size_t k = start; k < end; ++k) {
    if (is_blank(text[k])) {
      // A run of blanks becomes one space, written only once a visible character follows, so
      // trailing blanks vanish.
      blank_pending = true;
      continue;
    }
    // Leading white space of the excerpt is dropped, not shown as a blank.
    if (blank_pending && !excerpt.empty() && excerpt != "…") excerpt += ' ';
    blank_pending = false;
    excerpt += text[k];
  }
  if (end < text.size()) excerpt += "…";
  return excerpt;
}

std::optional<std::string> search_conversation(const ConversationDocument& document,
                                               std::string_view query) {
  const std::string& title = document.summary.title;
  if (auto at = find_ignoring_ascii_case(title, query)) {
    return excerpt_around(title, *at, query.size());
  }
  for (const std::string& text : document.texts) {
    if (auto at = find_ignoring_ascii_case(text, query)) {
      return excerpt_around(text, *at, query.size());
    }
  }
  return std::nullopt;
}

}  // namespace zelvoro
