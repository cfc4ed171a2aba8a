/*
 * Handles a request for a store path in two steps. Planning looks at the head alone and either
 * refuses with a finished answer or says how many body bytes to collect. Running turns method,
 * target and body into a store call, and the call's outcome into an answer. Running does not
 * repeat the checks on host, origin, token, method or id, so it must only be given requests that
 * planning let through. Nothing is remembered between the two steps; both read the method from the
 * head they are handed.
 */
#include "core/webui/store_requests.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "core/conversations/conversation_document.h"
#include "core/conversations/conversation_id.h"
#include "core/conversations/preset_document.h"
#include "core/webui/header_field.h"
#include "core/webui/host_check.h"
#include "core/webui/http_answer.h"
#include "core/webui/http_request.h"
#include "core/webui/store_token.h"

namespace zelvoro::webui {
namespace {

using Resource = StoreTarget::Resource;

// The text for the Allow header of a 405. The decision itself is made by method_allowed, so a
// change to one needs the same change in the other.
std::string_view allowed_methods(Resource resource) {
  switch (resource) {
    case Resource::kConversationList:
      return "GET";
    case Resource::kConversation:
      return "GET, PUT, DELETE";
    case Resource::kPresets:
      return "GET, PUT";
  }
  return "GET";
}

bool method_allowed(Resource resource, std::string_view method) {
  if (method == "GET") return true;
  if (method == "PUT") return resource != Resource::kConversationList;
  if (method == "DELETE") return resource == Resource::kConversation;
  return false;
}

std::size_t body_limit(Resource resource) {
  return resource == Resource::kPresets ? kMaxPresetsBytes : kMaxConversationBytes;
}

// Decimal digits only; nothing when the value is no such number or does not fit.
std::optional<std::size_t> parse_length(std::string_view text) {
  std::size_t value = 0;
  // Nineteen digits stay below 10^19, which fits an unsigned 64-bit value; where size_t is
  // narrower, from_chars reports the overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12a" yields 12 with the end one
  // short of the text; only a number that uses up the whole text counts.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_same_origin(std::string_view origin, std::uint16_t port) {
  std::string suffix = ":" + std::to_string(port);
  if (!origin.starts_with("http://") || !origin.ends_with(suffix)) return false;
  std::string_view name = origin.substr(7, origin.size() - 7 - suffix.size());
  return name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost");
}

// Whether a browser's own word on where the request comes from allows it: a page of this
// server's origin. A client that says nothing (a program) passes; the token still holds it.
bool sent_by_this_origin(std::string_view head, std::uint16_t port) {
  HeaderField origin = header_field(head, "origin");
  // A field that is there but yields no value is refused, not treated as absent.
  if (origin.present && (!origin.value || !is_same_origin(*origin.value, port))) return false;
  HeaderField site = header_field(head, "sec-fetch-site");
  // Only the exact word passes: "same-site" and "none" are refused along with "cross-site".
  if (site.present && (!site.value || *site.value != "same-origin")) return false;
  return true;
}

// The blank line may end in LF or CRLF. Without it the head was cut short, and where the body
// begins is unknown.
bool head_is_complete(std::string_view head) {
  return head.ends_with("\n\n") || head.ends_with("\n\r\n");
}

nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string list_answer(const std::vector<ConversationStore::Listed>& listed) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : listed) {
    nlohmann::ordered_json entry;
    entry["id"] = item.id;
    entry["title"] = item.summary.title;
    entry["updated"] = optional_json(item.summary.updated);
    entry["created"] = optional_json(item.summary.created);
    entry["pinned"] = item.summary.pinned;
    entry["model"] = item.summary.model ? nlohmann::ordered_json(*item.summary.model) : nullptr;
    entry["messages"] = item.summary.messages;
    // The key is left out when there is no match, while missing times and a missing model are
    // written as null.
    if (item.match) entry["match"] = *item.match;
    items.push_back(std::move(entry));
  }
  // By default dump throws on invalid UTF-8; replacing the bad bytes keeps one damaged title from
  // costing the whole list.
  return store_json_answer(
      items.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string failure_answer(const std::string& text) { return store_error_answer(500, text); }

// Whatever is neither GET nor DELETE is run as a write, which relies on method_allowed having let
// only PUT through besides them.
std::string run_conversation(std::string_view method, const std::string& id, std::string_view body,
                             ConversationStore& store) {
  if (method == "GET") {
    auto bytes = store.read(id);
    // Two layers: a failed result is a store error (500), while a good result holding nothing
    // means there is no such conversation (404).
    if (!bytes) return failure_answer(bytes.error());
    if (!*bytes) return store_error_answer(404, "no such conversation");
    return store_json_answer(**bytes);
  }
  if (method == "DELETE") {
    auto removed = store.remove(id);
    if (!removed) return failure_answer(removed.error());
    if (!*removed) return store_error_answer(404, "no such conversation");
    return store_no_content_answer();
  }
  // The body is parsed before the store is touched, so an invalid document gets a 400 and
  // overwrites nothing. The store is given the original bytes as well as the parsed document.
  auto document = read_conversation_document(body);
  if (!document) return store_error_answer(400, document.error());
  if (Status written = store.write(id, body, *document); !written) {
    return failure_answer(written.error());
  }
  return store_no_content_answer();
}

std::string run_presets(std::string_view method, std::string_view body, ConversationStore& store) {
  if (method == "GET") {
    auto bytes = store.read_presets();
    if (!bytes) return failure_answer(bytes.error());
    return store_json_answer(*bytes);
  }
  if (Status checked = check_presets_document(body); !checked) {
    return store_error_answer(400, checked.error());
  }
  if (Status written = store.write_presets(body); !written) return failure_answer(written.error());
  return store_no_content_answer();
}

}  // namespace

StorePlan plan_store_request(std::string_view head, const StoreTarget& target, std::uint16_t port,
                             std::string_view token) {
  std::string method = request_method(head);
  // What a refused request still has to send: read and dropped when it is within the limit.
  std::size_t drain = 0;
  if (auto length = header_field(head, "content-length").value) {
    auto parsed = parse_length(*length);
    // Stays zero for a length that is unreadable or over the limit, and for a head without its
    // blank line; those refusals go out without waiting for a body.
    if (parsed && *parsed <= body_limit(target.resource) && head_is_complete(head)) drain = *parsed;
  }
  // Captures the count by value, so it must be final before this point.
  auto refuse = [drain](std::string answer) { return StorePlan{std::move(answer), drain}; };

  if (!host_names_this_server(head, port) || !sent_by_this_origin(head, port)) {
    return refuse(std::string(kForbiddenAnswer));
  }
  auto sent = header_field(head, kStoreTokenHeader).value;
  if (!sent || !store_token_matches(*sent, token)) return refuse(std::string(kForbiddenAnswer));
  if (!method_allowed(target.resource, method)) {
    std::string allow = "Allow: " + std::string(allowed_methods(target.resource)) + "\r\n";
    return refuse(store_error_answer(405, "method not allowed", allow));
  }
  if (target.resource == Resource::kConversation && !is_conversation_id(target.id)) {
    return refuse(store_error_answer(400, "not a conversation id"));
  }
  if (target.resource == Resource::kConversationList) {
    // Run here only for its error, so that a bad search is refused before the store is asked;
    // run_store_request decodes the text again for use.
    if (auto query = search_text(target.query); !query) {
      return refuse(store_error_answer(400, query.error()));
    }
  }
  // No answer and a zero length: GET and DELETE run at once, and a Content-Length they carry is
  // not counted.
  if (method != "PUT") return {};

  if (!head_is_complete(head)) {
    return refuse(store_error_answer(400, "the request head is too long"));
  }
  // A transfer coding would set the end of the body in its own way, so it is refused even beside a
  // valid Content-Length.
  if (header_field(head, "transfer-encoding").present) {
    return refuse(store_error_answer(400, "only a body with a Content-Length is taken"));
  }
  HeaderField length = header_field(head, "content-length");
  if (!length.present) return refuse(store_error_answer(411, "Content-Length is required"));
  // A field without a usable value gets the 400 below; the 411 is only for one that is missing.
  auto parsed = length.value ? parse_length(*length.value) : std::nullopt;
  if (!parsed) return refuse(store_error_answer(400, "Content-Length is not a number"));
  // A body of exactly the limit is still taken.
  if (*parsed > body_limit(target.resource)) {
    // Not read: the client is told at once and cut off.
    return {store_error_answer(413, target.resource == Resource::kPresets
                                        ? "the presets are larger than 1 MiB"
                                        : "the conversation is larger than 32 MiB"),
            0};
  }
  return {std::nullopt, *parsed};
}

std::string run_store_request(std::string_view head, const StoreTarget& target,
                              std::string_view body, ConversationStore& store) {
  std::string method = request_method(head);
  switch (target.resource) {
    case Resource::kConversationList: {
      auto query = search_text(target.query);
      if (!query) return store_error_answer(400, query.error());
      auto listed = store.list(*query);
      if (!listed) return failure_answer(listed.error());
      return list_answer(*listed);
    }
    case Resource::kConversation:
      return run_conversation(method, target.id, body, store);
    case Resource::kPresets:
      return run_presets(method, body, store);
  }
  return failure_answer("unknown path");
}

}  // namespace zelvoro::webui
