#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zelvoro {

// Deeper than any document the chat page writes; keeps a hostile one from exhausting the stack
// of whatever walks it.
inline constexpr std::size_t kMaxDocumentDepth = 64;

// Whether the JSON text nests arrays and objects at most `limit` deep. Strings are skipped as
// JSON reads them; the text is not otherwise checked.
bool json_depth_within(std::string_view text, std::size_t limit);

// The JSON value of a stored document (strict UTF-8, nested at most kMaxDocumentDepth deep), or
// what is wrong with it after `what` ("the document: not JSON: ..."). Objects keep their keys in
// the order written, so that a search finds the first hit where a reader would.
Result<nlohmann::ordered_json> parse_bounded_json(std::string_view bytes, std::string_view what);

}  // namespace zelvoro
