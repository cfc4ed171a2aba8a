#include "core/webui/answer.h"

#include "core/webui/http_answer.h"
#include "core/webui/http_request.h"
#include "core/webui/request_route.h"
#include "core/webui/store_target.h"

namespace zelvoro::webui {
namespace {

// The store's target for a private name: its path in the normal form, its query as sent (the
// normal form would fold separators inside the search text).
std::optional<StoreTarget> private_store_target(std::string_view private_name,
                                                std::string_view head) {
  std::string target = request_target(head);
  std::size_t mark = target.find('?');
  std::string path = "/" + std::string(kPrivateFolder) + "/" + std::string(private_name);
  if (mark != std::string::npos) path += target.substr(mark);
  return store_target(path);
}

}  // namespace

Answer answer_request(std::string_view head, const ServeSettings& settings,
                      const SameUserCheck& from_same_user) {
  RequestRoute route = route_request(head, settings.port, from_same_user);
  switch (route.kind) {
    case RequestRoute::Kind::kForbidden:
      return {std::string(kForbiddenAnswer), std::nullopt};
    case RequestRoute::Kind::kMethodNotAllowed:
      return {std::string(kMethodNotAllowedAnswer), std::nullopt};
    case RequestRoute::Kind::kNotFound: {
      // The store's paths are private ones: they come here past the Host and user checks, and
      // keep checks of their own (the token, the Origin) before anything else.
      auto target = private_store_target(route.private_name, head);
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
  auto name = private_name_of(head);
  auto target = name ? private_store_target(*name, head) : std::nullopt;
  if (!settings.store || !target) return std::string(kNotFoundAnswer);
  return run_store_request(head, *target, body, *settings.store->store);
}

}  // namespace zelvoro::webui
