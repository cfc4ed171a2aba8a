// The WebUI server's request reader: a head arriving in pieces, then its route. Checks that the
// pieces never change what is read, that a head is cut exactly at its blank line or the limit,
// and that no route names a file outside the folder or reaches a private path without the
// Host, the user and the method it needs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/webui/discovery.h"
#include "core/webui/host_check.h"
#include "core/webui/http_request.h"
#include "core/webui/request_head.h"
#include "core/webui/request_route.h"

namespace {

using namespace zelvoro::webui;

void check(bool condition) {
  if (!condition) std::abort();
}

bool ends_with_blank_line(std::string_view head) {
  return head.ends_with("\n\n") || head.ends_with("\n\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the pieces' sizes and the head limit; the rest is the stream.
  std::size_t piece = 1 + data[0] % 17;
  std::size_t limit = 1 + (static_cast<std::size_t>(data[1]) << 4);
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  RequestHeadReader whole(limit);
  whole.append(stream);
  RequestHeadReader pieces(limit);
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    pieces.append(stream.substr(at, piece));
    // Once complete, it stays what it was.
    if (pieces.complete()) check(pieces.head() == whole.head());
  }
  check(pieces.complete() == whole.complete());
  check(pieces.full() == whole.full());
  check(pieces.head() == whole.head());
  check(!(whole.complete() && whole.full()));

  std::string_view head = whole.head();
  check(stream.starts_with(head));
  check(head.size() <= limit);
  if (whole.complete()) {
    check(ends_with_blank_line(head));
    // No earlier blank line: one byte short, the head would not be complete.
    RequestHeadReader shorter(limit);
    shorter.append(head.substr(0, head.size() - 1));
    check(!shorter.complete());
  } else if (whole.full()) {
    check(head.size() == limit);
  } else {
    check(head == stream);
  }

  constexpr std::uint16_t kPort = 58080;
  // The top bit of the first byte says whether the client runs as the same user.
  bool same_user = (data[0] & 0x80) != 0;
  int user_checks = 0;
  RequestRoute route = route_request(head, kPort, [&] {
    ++user_checks;
    return same_user;
  });
  std::string target = request_target(head);
  std::optional<std::string> private_name = private_name_of(head);
  bool allowed = private_name && host_names_this_server(head, kPort) && same_user;
  std::string method = request_method(head);
  // The user is asked about private paths only, and only once their Host has passed.
  check(user_checks <= 1);
  if (user_checks == 1) check(private_name && host_names_this_server(head, kPort));
  switch (route.kind) {
    case RequestRoute::Kind::kFile:
      check(!private_name);
      check(!in_private_folder(route.file_name));
      check(route.file_name == normal_file_name(file_name_for_target(target)));
      if (stays_inside_folder(route.file_name)) {
        const std::string& name = route.file_name;
        check(name.find('\0') == std::string::npos);
        check(name.empty() || (name[0] != '/' && name[0] != '\\'));
        check(name.find("/../") == std::string::npos && name.find("\\..\\") == std::string::npos);
        check(!name.starts_with("../") && !name.starts_with("..\\") && name != "..");
        check(!name.ends_with("/..") && !name.ends_with("\\.."));
      }
      break;
    case RequestRoute::Kind::kDiscovery:
      check(allowed && *private_name == kDiscoveryName);
      check(method == (route.head_only ? "HEAD" : "GET"));
      break;
    case RequestRoute::Kind::kForbidden:
      check(private_name && !allowed);
      break;
    case RequestRoute::Kind::kMethodNotAllowed:
      check(allowed && *private_name == kDiscoveryName && method != "GET" && method != "HEAD");
      break;
    case RequestRoute::Kind::kNotFound:
      check(allowed && *private_name != kDiscoveryName && route.private_name == *private_name);
      break;
  }
  // What the discovery answer would carry of the request: nothing; but its own text must be
  // valid whatever the model name holds.
  ServerDiscovery discovery;
  discovery.model = std::string(head.substr(0, 64));
  check(!discovery_body(discovery).empty());
  return 0;
}
