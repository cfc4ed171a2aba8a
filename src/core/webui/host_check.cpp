/*
 * Compares the Host header with the two local names, port included.
 */
#include "core/webui/host_check.h"

#include <string>

#include "core/webui/header_field.h"

namespace zelvoro::webui {

bool host_names_this_server(std::string_view head, std::uint16_t port) {
  auto value = header_field(head, "host").value;
  if (!value) return false;
  // For port 8080, "LOCALHOST:8080" leaves "LOCALHOST" and matches; "localhost" and
  // "localhost:08080" lack ":8080" and fail.
  std::string suffix = ":" + std::to_string(port);
  if (!value->ends_with(suffix)) return false;
  std::string_view name = value->substr(0, value->size() - suffix.size());
  return name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost");
}

}  // namespace zelvoro::webui
