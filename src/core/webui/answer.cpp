#include "core/webui/answer.h"

#include "core/webui/http_answer.h"
#include "core/webui/request_route.h"

namespace zelvoro::webui {

Answer answer_request(std::string_view head, const ServeSettings& settings,
                      const SameUserCheck& from_same_user) {
  RequestRoute route = route_request(head, settings.port, from_same_user);
  switch (route.kind) {
    case RequestRoute::Kind::kForbidden:
      return {std::string(kForbiddenAnswer), std::nullopt};
    case RequestRoute::Kind::kMethodNotAllowed:
      return {std::string(kMethodNotAllowedAnswer), std::nullopt};
    case RequestRoute::Kind::kNotFound:
      return {std::string(kNotFoundAnswer), std::nullopt};
    case RequestRoute::Kind::kDiscovery: {
      if (!settings.discovery) return {std::string(kNotFoundAnswer), std::nullopt};
      std::string body = discovery_body(settings.discovery());
      std::string bytes = discovery_answer_head(body.size());
      if (!route.head_only) bytes += body;
      return {std::move(bytes), std::nullopt};
    }
    case RequestRoute::Kind::kFile:
      break;
  }
  auto file = open_served_file(settings.folder, route.file_name);
  if (!file) return {std::string(kNotFoundAnswer), std::nullopt};
  std::string bytes =
      found_answer_head(content_type_for(route.file_name), static_cast<std::size_t>(file->size));
  return {std::move(bytes), std::move(file)};
}

}  // namespace zelvoro::webui
