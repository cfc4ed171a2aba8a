#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zelvoro::webui {

// What a page served here needs to find and call the inference server by itself.
struct ServerDiscovery {
  // "running", "starting", "stopping", "stopped" or "error".
  std::string status = "stopped";
  // The server's address as a browser on this machine reaches it, e.g. "http://127.0.0.1:58088".
  std::string api_base;
  // Only when an API key is configured.
  std::optional<std::string> api_key;
  // The file name of the running or configured model; empty when there is none and in library
  // mode.
  std::string model;
  double temperature = 0;
  double top_p = 0;
  double repeat_penalty = 0;
  // The model has a vision projector (it was, or a start would be, given one): the page may
  // send images.
  bool vision = false;
  // When the server keeps conversations: this run's token for the store's paths
  // (store_token.h). Filled by the file server itself, never by the provider.
  std::optional<std::string> store_token;
  // "single" or "library": how the running server serves, else how the next start would.
  std::string serve_mode = "single";
};

// Called on the file server's thread for each discovery request; must not throw. Whoever owns
// both the supervisor and the file server sets it.
using DiscoveryProvider = std::function<ServerDiscovery()>;

// The discovery answer's body: one JSON object with the keys in the order above (api_key left
// out when there is none), then "store": whether conversations are kept, and "store_token" when
// they are. Text that is not UTF-8 is replaced, never refused.
std::string discovery_body(const ServerDiscovery& discovery);

}  // namespace zelvoro::webui
