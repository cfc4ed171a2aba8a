#include "core/webui/answer.h"

#include "core/webui/http_answer.h"
#include "core/webui/http_request.h"
#include "core/webui/request_route.h"
#include "core/webui/store_target.h"

namespace zelvoro::webui {

Answer answer_request(std::string_view head, const ServeSettings& settings) {
  RequestRoute route = route_request(head, settings.port);
  switch (route.kind) {
    case RequestRoute::Kind::kForbidden:
      return {std::string(kForbiddenAnswer), std::nullopt};
    case RequestRoute::Kind::kMethodNotAllowed:
      return {std::string(kMethodNotAllowedAnswer), std::nullopt};
    case RequestRoute::Kind::kStore: {
      auto target = store_target(request_target(head));
      if (!settings.store || !target) return {std::string(kNotFoundAnswer), std::nullopt};
      StorePlan plan = plan_store_request(head, *target, settings.port, settings.store->token);
      if (plan.answer) return {std::move(*plan.answer), std::nullopt, plan.body_length, false};
      if (plan.body_length > 0) return {"", std::nullopt, plan.body_length, true};
      return {answer_with_body(head, "", settings), std::nullopt};
    }
    case RequestRoute::Kind::kDiscovery: {
      if (!settings.discovery) return {std::string(kNotFoundAnswer), std::nullopt};
      ServerDiscovery discovery = settings.discovery();
      if (settings.store) discovery.store_token = settings.store->token;
      std::string body = discovery_body(discovery);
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

std::string answer_with_body(std::string_view head, std::string_view body,
                             const ServeSettings& settings) {
  auto target = store_target(request_target(head));
  if (!settings.store || !target) return std::string(kNotFoundAnswer);
  return run_store_request(head, *target, body, *settings.store->store);
}

}  // namespace zelvoro::webui
