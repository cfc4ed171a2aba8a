/*
 * Turns a ServerDiscovery into compact JSON text, adding the key and the token only when they hold
 * a value.
 */
#include "core/webui/discovery.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace zelvoro::webui {
namespace {

nlohmann::ordered_json number(double value) {
  // JSON has no NaN or infinity, so such a value goes out as null.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

std::string discovery_body(const ServerDiscovery& discovery) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["status"] = discovery.status;
  body["api_base"] = discovery.api_base;
  if (discovery.api_key) body["api_key"] = *discovery.api_key;
  body["model"] = discovery.model;
  body["temperature"] = number(discovery.temperature);
  body["top_p"] = number(discovery.top_p);
  body["repeat_penalty"] = number(discovery.repeat_penalty);
  body["serve_mode"] = discovery.serve_mode;
  body["vision"] = discovery.vision;
  body["store"] = discovery.store_token.has_value();
  if (discovery.store_token) body["store_token"] = *discovery.store_token;
  // An indent of -1 keeps the object on one line. The replace handler matters because the default
  // one throws on invalid UTF-8.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelvoro::webui
