#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zelvoro {

// A stored conversation is the chat page's own JSON document. Zelvoro checks only its outline
// and reads what the list and the search need; everything else is kept as the page wrote it.
inline constexpr std::size_t kMaxConversationBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxTitleLength = 500;  // code points

struct ConversationSummary {
  std::string title;
  // Milliseconds since the epoch, as the page keeps them.
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> updated;
  bool pinned = false;
  std::optional<std::string> model;
  std::size_t messages = 0;
};

struct ConversationDocument {
  ConversationSummary summary;
  // Every text the search looks through, in document order: each string named "content"
  // anywhere in the document (a message, a branch, an edited version), or the "text" strings
  // inside a "content" made of parts.
  std::vector<std::string> texts;
};

// The outline of a document: a JSON object (valid UTF-8, nested at most kMaxDocumentDepth deep)
// with a string "title" of at most kMaxTitleLength code points and an array "messages". The
// error text says what is wrong, for the page's developer.
Result<ConversationDocument> read_conversation_document(std::string_view bytes);

}  // namespace zelvoro
