#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvoro::webui {

// The one path answered by the server itself rather than from the folder. A file of that name
// in the folder is never served.
inline constexpr std::string_view kDiscoveryPath = "/.zelvoro/server.json";

// How a request head is to be answered.
struct RequestRoute {
  enum class Kind {
    kFile,              // from the folder (or not found), whatever the method
    kDiscovery,         // the discovery answer
    kForbidden,         // the discovery path asked for under a foreign Host
    kMethodNotAllowed,  // the discovery path asked for with a method other than GET or HEAD
    kStore,             // a path of the conversation store (store_target.h), checked later
  };
  Kind kind = Kind::kFile;
  // kFile: the file name the target asks for, not yet checked against the folder.
  std::string file_name;
  // kDiscovery: a HEAD request, answered without the body.
  bool head_only = false;
};

// The route of a request head for the server listening on 127.0.0.1:`port`. The discovery path
// and the store's paths match with or without a query; every other target keeps the file rules.
RequestRoute route_request(std::string_view head, std::uint16_t port);

}  // namespace zelvoro::webui
