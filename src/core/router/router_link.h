#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/net/http_client.h"
#include "core/result.h"
#include "core/router/event_stream.h"

namespace zelvoro {

// How Zelvoro reaches a router it has started: its address on this machine, the API key when
// one is set, and the HTTP client.
struct RouterLink {
  std::string base;  // "http://127.0.0.1:58088"
  std::string api_key;
  std::shared_ptr<net::HttpClient> client;
};

struct RouterAnswer {
  int status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status < 300; }
};

// The longest answer body taken from the router; a longer one is an error.
inline constexpr std::size_t kLongestRouterAnswer = 8u << 20;

Result<RouterAnswer> router_get(const RouterLink& link, std::string_view path,
                                const std::atomic<bool>* cancel = nullptr);
Result<RouterAnswer> router_post(const RouterLink& link, std::string_view path,
                                 const nlohmann::json& body,
                                 const std::atomic<bool>* cancel = nullptr);

// Follows the router's model events (GET /models/sse) until the stream ends, fails or
// `cancel` is raised: `on_open` once the router has answered with the stream, `on_event` for
// each event. Fails when the router answers anything else.
Status follow_router_events(const RouterLink& link, const std::atomic<bool>& cancel,
                            const std::function<void()>& on_open,
                            const std::function<void(const StreamEvent&)>& on_event);

}  // namespace zelvoro
