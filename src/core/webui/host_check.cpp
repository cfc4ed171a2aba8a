#include "core/webui/host_check.h"

#include <optional>
#include <string>

namespace zelvoro::webui {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char x = a[k] >= 'A' && a[k] <= 'Z' ? static_cast<char>(a[k] - 'A' + 'a') : a[k];
    if (x != b[k]) return false;
  }
  return true;
}

// The value of the only Host header, or nothing when there is none or it is not clear which
// value a proxy or another reader would take.
std::optional<std::string_view> only_host_value(std::string_view head) {
  std::optional<std::string_view> value;
  bool ambiguous = false;
  bool previous_was_host = false;
  std::size_t start = head.find('\n');
  while (start != std::string_view::npos && start + 1 < head.size()) {
    ++start;
    std::size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    if (is_blank(line.front())) {
      ambiguous = ambiguous || previous_was_host;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      previous_was_host = equals_ignoring_case(trimmed(name), "host");
      if (previous_was_host) {
        // "Host :" is no valid header, but some readers would take it as one.
        ambiguous = ambiguous || value.has_value() || name.size() != 4;
        value = trimmed(line.substr(colon + 1));
      }
    } else {
      previous_was_host = false;
    }
    start = end;
  }
  if (ambiguous) return std::nullopt;
  return value;
}

}  // namespace

bool host_names_this_server(std::string_view head, std::uint16_t port) {
  auto value = only_host_value(head);
  if (!value) return false;
  std::string suffix = ":" + std::to_string(port);
  if (!value->ends_with(suffix)) return false;
  std::string_view name = value->substr(0, value->size() - suffix.size());
  return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

}  // namespace zelvoro::webui
