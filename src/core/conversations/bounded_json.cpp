#include "core/conversations/bounded_json.h"

#include <string>

namespace zelvoro {

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Result<nlohmann::ordered_json> parse_bounded_json(std::string_view bytes, std::string_view what) {
  if (!json_depth_within(bytes, kMaxDocumentDepth)) {
    return fail(std::string(what) + ": nested deeper than " + std::to_string(kMaxDocumentDepth) +
                " levels");
  }
  // The throwing parse, for its error text: it tells the page's developer where the text broke.
  // A number too large for a double is an out_of_range error, not a parse_error: every error of
  // the library is caught, or such a body would end the serving thread.
  try {
    return nlohmann::ordered_json::parse(bytes);
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string(what) + ": not JSON: " + error.what());
  }
}

}  // namespace zelvoro
