/*
 * Turns the bytes of a stored conversation into a summary and the texts a search reads. The size
 * is checked before the bounded parse, and the required title and messages after it; the first
 * failure is returned as the error. The optional fields never cause one: a value of the wrong kind
 * leaves the field at its default.
 */
#include "core/conversations/conversation_document.h"

#include <cmath>
#include <limits>

#include "core/conversations/bounded_json.h"

namespace zelvoro {
namespace {

using Json = nlohmann::ordered_json;

// In UTF-8 the bytes after a character's first have the form 10xxxxxx, so counting the others
// counts characters: "é" is C3 A9, and only C3 counts. The parse has already refused invalid
// UTF-8.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::optional<std::int64_t> milliseconds(const Json& value) {
  // is_number_integer() holds for unsigned numbers too, so these are looked at first.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // Beyond 9223372036854775807 the cast below would give a negative time.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // 2^63 itself does not fit; the bounds are exact doubles.
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) return std::nullopt;
    // Rounds to the nearest whole number, halves away from zero: 1.5 gives 2.
    return static_cast<std::int64_t>(std::llround(number));
  }
  return std::nullopt;
}

// Nested arrays are followed, but of an object only its own "text" is taken:
// [{"text":"a"},{"n":1}] adds just "a".
void collect_part_texts(const Json& content, std::vector<std::string>& texts) {
  if (content.is_array()) {
    for (const auto& part : content) collect_part_texts(part, texts);
  } else if (content.is_object()) {
    auto text = content.find("text");
    if (text != content.end() && text->is_string()) texts.push_back(text->get<std::string>());
  }
}

// The depth is bounded by parse_bounded_json.
void collect_texts(const Json& value, std::vector<std::string>& texts) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "content") {
        if (it->is_string()) {
          texts.push_back(it->get<std::string>());
        } else {
          collect_part_texts(*it, texts);
        }
      }
      // A "content" made of parts is walked as well, since a part may hold a "content" of its own.
      // Its "text" strings are not added twice, because this walk collects only under the key
      // "content".
      if (it->is_structured()) collect_texts(*it, texts);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) collect_texts(item, texts);
  }
}

}  // namespace

Result<ConversationDocument> read_conversation_document(std::string_view bytes) {
  if (bytes.size() > kMaxConversationBytes) return fail("the document is larger than 32 MiB");
  auto parsed = parse_bounded_json(bytes, "the document");
  if (!parsed) return fail(parsed.error());
  const Json& document = *parsed;
  if (!document.is_object()) return fail("the document is not a JSON object");
  auto title = document.find("title");
  if (title == document.end() || !title->is_string()) return fail("\"title\" is not a string");
  // Refers into `parsed`, which must therefore outlive it.
  const auto& title_text = title->get_ref<const std::string&>();
  if (code_point_count(title_text) > kMaxTitleLength) {
    return fail("\"title\" is longer than " + std::to_string(kMaxTitleLength) + " characters");
  }
  auto messages = document.find("messages");
  if (messages == document.end() || !messages->is_array()) {
    return fail("\"messages\" is not an array");
  }

  ConversationDocument read;
  ConversationSummary& summary = read.summary;
  summary.title = title_text;
  summary.messages = messages->size();
  if (auto it = document.find("created"); it != document.end()) summary.created = milliseconds(*it);
  if (auto it = document.find("updated"); it != document.end()) summary.updated = milliseconds(*it);
  if (auto it = document.find("pinned"); it != document.end() && it->is_boolean()) {
    summary.pinned = it->get<bool>();
  }
  if (auto it = document.find("model"); it != document.end() && it->is_string()) {
    summary.model = it->get<std::string>();
  }
  collect_texts(document, read.texts);
  return read;
}

}  // namespace zelvoro
