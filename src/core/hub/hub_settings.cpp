/*
 * Checks the hub address and token, and picks the ones to use from the environment, the
 * configuration and the default. The two checks return a sentence for the user, or nothing when
 * the value is fine; hub_access uses them as plain filters and drops a bad value without reporting
 * it.
 */
#include "core/hub/hub_settings.h"

#include <algorithm>

#include "core/net/url.h"

namespace zelvoro {
namespace {

// Paths are later appended with their own leading slash, so a kept one would be doubled.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> hub_endpoint_problem(std::string_view endpoint) {
  if (endpoint.empty()) return "模型站地址不能为空";
  if (endpoint.size() > 512) return "模型站地址过长";
  // Must precede the search for "://" below, which counts on finding it.
  if (net::url_origin(endpoint).empty()) return "模型站地址须以 http:// 或 https:// 开头";
  if (std::any_of(endpoint.begin(), endpoint.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= 32 || byte >= 127;
      })) {
    return "模型站地址不能含空白或非 ASCII 字符";
  }
  if (endpoint.find_first_of("?#") != std::string_view::npos) return "模型站地址不能带查询参数";
  auto scheme_end = endpoint.find("://") + 3;
  // Only the part up to the first slash is searched for '@', so one in the path is allowed.
  auto authority = endpoint.substr(scheme_end, endpoint.find('/', scheme_end) - scheme_end);
  if (authority.find('@') != std::string_view::npos) return "模型站地址不能含用户名或密码";
  return std::nullopt;
}

std::optional<std::string> hub_token_problem(std::string_view token) {
  if (token.size() > 512) return "访问令牌过长（最多 512 个字符）";
  if (!std::all_of(token.begin(), token.end(), [](char c) { return c > 32 && c < 127; })) {
    return "访问令牌只能包含可见的 ASCII 字符，不能有空格";
  }
  return std::nullopt;
}

HubAccess hub_access(const ServerConfig& config, const platform::EnvironmentLookup& environment) {
  auto lookup = [&](std::string_view name) -> std::string {
    auto value = environment ? environment(name) : platform::environment_variable(name);
    return value.value_or("");
  };
  HubAccess access;
  // The environment wins over the configuration here, and an empty or unusable candidate passes
  // the turn to the next.
  for (const std::string& candidate :
       {lookup("HF_ENDPOINT"), config.hub_endpoint, std::string(kDefaultHubEndpoint)}) {
    std::string endpoint = without_trailing_slashes(candidate);
    if (!hub_endpoint_problem(endpoint)) {
      access.endpoint = endpoint;
      break;
    }
  }
  access.token = config.hub_token;
  if (access.token.empty()) access.token = lookup("HF_TOKEN");
  // The token goes into a header line, so a malformed one is dropped and access becomes anonymous.
  // A malformed configured token does not fall back to HF_TOKEN, which is read only when the
  // configured one is empty.
  if (hub_token_problem(access.token)) access.token.clear();
  return access;
}

}  // namespace zelvoro
