#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/conversations/conversation_store.h"
#include "core/webui/store_target.h"

namespace zelvoro::webui {

// What the server needs to keep the chat page's conversations: the store and this run's token.
struct StoreAccess {
  std::shared_ptr<ConversationStore> store;
  std::string token;
};

// How a request for a store path goes on once its head is in.
struct StorePlan {
  // Set: the request is refused with this whole answer, sent after `body_length` bytes of the
  // body have been read and dropped (so that the client is not cut off while still sending).
  // Unset: the request is run with the next `body_length` bytes as its body (zero: at once).
  std::optional<std::string> answer;
  std::size_t body_length = 0;
};

// The checks a store request must pass before anything is read or written, in this order, so
// that a foreign page learns nothing: the Host names this server (403); an Origin, if sent, is
// this server's and the browser does not call it cross-site (403); the token header is this
// run's (403); the method is one the path takes (405); the id and the search text are valid
// (400); a PUT announces its length (411), within the path's limit (413), and no other framing
// (400).
StorePlan plan_store_request(std::string_view head, const StoreTarget& target, std::uint16_t port,
                             std::string_view token);

// The answer to a planned request with its body: the list (with the search), a conversation,
// the presets, or the outcome of a write or a delete.
std::string run_store_request(std::string_view head, const StoreTarget& target,
                              std::string_view body, ConversationStore& store);

}  // namespace zelvoro::webui
