#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro::webui {

// The paths under which the server keeps the chat page's conversations and presets. Like the
// discovery path they are the program's own: a file of these names in the folder is never
// served.
inline constexpr std::string_view kConversationsPath = "/.zelvoro/conversations";
inline constexpr std::string_view kPresetsPath = "/.zelvoro/presets";

// What a request target under those paths names.
struct StoreTarget {
  enum class Resource {
    kConversationList,  // /.zelvoro/conversations, with an optional ?q=
    kConversation,      // /.zelvoro/conversations/<id>
    kPresets,           // /.zelvoro/presets
  };
  Resource resource = Resource::kConversationList;
  // kConversation: the id as the target gives it, not yet checked.
  std::string id;
  // Everything after the first "?", undecoded.
  std::string query;
};

// Nothing when the target (without its query) is none of those paths.
std::optional<StoreTarget> store_target(std::string_view target);

// The value of the "q" parameter of a query ("" when there is none): percent-decoded, "+" read
// as a blank as forms send it, at most 1000 bytes. Invalid escapes and text that is not UTF-8
// are refused.
Result<std::string> search_text(std::string_view query);

}  // namespace zelvoro::webui
