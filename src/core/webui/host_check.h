#pragma once

#include <cstdint>
#include <string_view>

namespace zelvoro::webui {

// Whether the request head's Host header names this server the way a browser on this machine
// reaches it: "127.0.0.1:<port>" or "localhost:<port>" (letters in any case, the port in plain
// decimal). A page on a foreign name that resolves to 127.0.0.1 (DNS rebinding) sends its own
// name here. A head without a Host header, with two, or with one folded over several lines
// names nothing.
bool host_names_this_server(std::string_view head, std::uint16_t port);

}  // namespace zelvoro::webui
