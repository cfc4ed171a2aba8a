#pragma once

#include <optional>
#include <string_view>

namespace zelvoro::webui {

// One header field of a request head, looked up by name (letters in any case).
struct HeaderField {
  // A line of that name is there.
  bool present = false;
  // Its value without the blanks around it; nothing when absent or when it is not clear which
  // value a proxy or another reader would take: the name twice, a value folded over several
  // lines, or blanks between the name and its colon.
  std::optional<std::string_view> value;
};

// Whether two names are the same with ASCII letters compared without regard to case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The field `name` of the request head (lines after the request line, up to the blank line).
HeaderField header_field(std::string_view head, std::string_view name);

}  // namespace zelvoro::webui
