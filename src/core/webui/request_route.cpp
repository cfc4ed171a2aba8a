#include "core/webui/request_route.h"

#include "core/webui/host_check.h"
#include "core/webui/http_request.h"
#include "core/webui/store_target.h"

namespace zelvoro::webui {
namespace {

bool is_discovery_target(std::string_view target) {
  return target.substr(0, target.find('?')) == kDiscoveryPath;
}

}  // namespace

RequestRoute route_request(std::string_view head, std::uint16_t port) {
  std::string target = request_target(head);
  if (store_target(target)) return {RequestRoute::Kind::kStore, "", false};
  if (!is_discovery_target(target)) {
    return {RequestRoute::Kind::kFile, file_name_for_target(target), false};
  }
  // The Host check comes first, so that a foreign page learns nothing, not even which methods
  // the path takes.
  if (!host_names_this_server(head, port)) return {RequestRoute::Kind::kForbidden, "", false};
  std::string method = request_method(head);
  if (method != "GET" && method != "HEAD") {
    return {RequestRoute::Kind::kMethodNotAllowed, "", false};
  }
  return {RequestRoute::Kind::kDiscovery, "", method == "HEAD"};
}

}  // namespace zelvoro::webui
