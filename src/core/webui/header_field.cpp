/*
 * Looks up one header field in a raw request head by walking its lines once. Each line is taken as
 * a continuation, a named field or neither, and doubt about the value is only noted on the way.
 * The result's value is a view into the caller's head, so the head must outlive it.
 */
#include "core/webui/header_field.h"

namespace zelvoro::webui {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[k]) != fold(b[k])) return false;
  }
  return true;
}

HeaderField header_field(std::string_view head, std::string_view name) {
  HeaderField field;
  bool ambiguous = false;
  bool previous_was_it = false;
  // The search starts at the first line feed, which skips the request line; a head without one has
  // no fields.
  std::size_t start = head.find('\n');
  while (start != std::string_view::npos && start + 1 < head.size()) {
    ++start;
    std::size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    // A leading blank continues the line before, so it matters only after the wanted field. The
    // flag stays set, as further continuation lines may follow.
    if (is_blank(line.front())) {
      ambiguous = ambiguous || previous_was_it;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view line_name = line.substr(0, colon);
      previous_was_it = equals_ignoring_ascii_case(trimmed(line_name), name);
      if (previous_was_it) {
        // "Host :" is no valid header, but some readers would take it as one.
        ambiguous = ambiguous || field.present || line_name.size() != name.size();
        field.present = true;
        field.value = trimmed(line.substr(colon + 1));
      }
    } else {
      previous_was_it = false;
    }
    start = end;
  }
  // Doubt removes the value but leaves `present` set, so a caller can tell an unclear field from
  // an absent one.
  if (ambiguous) field.value.reset();
  return field;
}

}  // namespace zelvoro::webui
