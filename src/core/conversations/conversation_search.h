#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/conversations/conversation_document.h"

namespace zelvoro {

// Where `query` first occurs in `text`, ASCII letters compared without regard to case and
// every other byte as it is (so a query that is valid UTF-8 only ever matches whole
// characters). An empty query occurs nowhere.
std::optional<std::size_t> find_ignoring_ascii_case(std::string_view text, std::string_view query);

// A short excerpt of valid UTF-8 `text` around the `length` bytes at `at`: some characters
// before and after, runs of white space shown as one blank, "…" where the text goes on.
std::string excerpt_around(std::string_view text, std::size_t at, std::size_t length);

// The excerpt around the first hit of `query` in the title, else in the texts in document
// order; nothing when the conversation does not contain it.
std::optional<std::string> search_conversation(const ConversationDocument& document,
                                               std::string_view query);

}  // namespace zelvoro
