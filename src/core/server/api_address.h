#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvoro {

// "http://<host>:<port>" as a browser (or Zelvoro itself) on this machine reaches a server
// listening on `host`: the loopback address for the wildcard addresses (and for a host that
// is no plain name or address literal), brackets around an IPv6 literal.
std::string browser_api_base(std::string_view host, std::uint16_t port);

}  // namespace zelvoro
