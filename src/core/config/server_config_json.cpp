/*
 * Translates between the settings record and JSON: file text to record, record to file text, and
 * record to a JSON object. Each direction walks the one field list in for_each_field and lets the
 * member's type choose the read_value, write_value or page_value overload, so a new field needs a
 * place in that list and an overload for its type in all three sets. Reading checks types and
 * ranges and stops at the first fault, with the key in the message. Parsed text is checked for
 * duplicate keys before any field is read.
 */
#include "core/config/server_config_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <type_traits>

#include "core/text/utf8.h"

namespace zelvoro {
namespace {

using nlohmann::json;

// Must equal the number of field calls in for_each_field: the longest array accepted and the last
// comma written both rest on it.
constexpr std::size_t kFieldCount = 20;
// The keys that came after the first twelve: files and arrays written before them lack them,
// and they read as their defaults (no API key, desktop settings off, one model served, the
// public hub without a token). They come last, in the order they came, so an array of the
// first twelve or thirteen values is still a whole record.
constexpr std::string_view kKeysWithDefaults[] = {
    "api_key",    "start_with_session", "start_server_on_launch", "serve_mode",
    "models_max", "model_settings",     "hub_endpoint",           "hub_token"};
// 20 fields less the 8 that have defaults leaves 12.
constexpr std::size_t kRequiredFieldCount = kFieldCount - std::size(kKeysWithDefaults);

bool may_be_missing(std::string_view key) {
  return std::find(std::begin(kKeysWithDefaults), std::end(kKeysWithDefaults), key) !=
         std::end(kKeysWithDefaults);
}

// The one place that fixes the keys and their order, for reading and writing alike. Stops at
// the first field whose visit fails.
template <class Config, class Visit>
Status for_each_field(Config& config, Visit&& visit) {
  Status status;
  auto field = [&](std::string_view key, auto& member) {
    if (status) status = visit(key, member);
  };
  // The order of these calls is also the meaning of each position in an array, so moving one would
  // make stored arrays read into the wrong members.
  field("model_path", config.model_path);
  field("llama_path", config.llama_path);
  field("host", config.host);
  field("context_size", config.context_size);
  field("batch_size", config.batch_size);
  field("gpu_layers", config.gpu_layers);
  field("temperature", config.temperature);
  field("top_p", config.top_p);
  field("repeat_penalty", config.repeat_penalty);
  field("api_port", config.api_port);
  field("cpu_threads", config.cpu_threads);
  field("backend", config.backend);
  field("api_key", config.api_key);
  field("start_with_session", config.start_with_session);
  field("start_server_on_launch", config.start_server_on_launch);
  field("serve_mode", config.serve_mode);
  field("models_max", config.models_max);
  field("model_settings", config.model_settings);
  field("hub_endpoint", config.hub_endpoint);
  field("hub_token", config.hub_token);
  return status;
}

// nlohmann prefixes its texts with "[json.exception.<kind>.<id>] "; the rest is the reader's
// own description, position included.
std::string reader_error_text(const json::exception& error) {
  std::string_view text = error.what();
  if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != text.npos) {
    text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Objects and arrays are named by kind alone, as their content could be long; a number is shown
// too, as in "number 70000".
std::string describe(const json& value) {
  if (value.is_structured()) return std::string(value.type_name());
  return std::string(value.type_name()) + " " + value.dump();
}

Error wrong_value(std::string_view key, std::string_view expected, const json& found) {
  return fail("invalid value for `" + std::string(key) + "`: expected " + std::string(expected) +
              ", found " + describe(found));
}

Status read_value(std::string_view key, const json& value, std::string& out) {
  if (!value.is_string()) return wrong_value(key, "a string", value);
  out = value.get<std::string>();
  return {};
}

template <std::unsigned_integral Unsigned>
Status read_value(std::string_view key, const json& value, Unsigned& out) {
  // Serves the 16-bit and the 32-bit members; the width sets the limit and the wording. For the
  // port, 65535 passes and 65536 is refused.
  constexpr bool is_port = std::is_same_v<Unsigned, std::uint16_t>;
  std::string_view expected = is_port ? "an unsigned 16-bit integer" : "an unsigned 32-bit integer";
  // Non-negative integers arrive as number_unsigned; negatives, fractions and numbers too big
  // for 64 bits arrive as other kinds and are refused here.
  if (!value.is_number_unsigned()) return wrong_value(key, expected, value);
  auto number = value.get<std::uint64_t>();
  if (number > std::numeric_limits<Unsigned>::max()) return wrong_value(key, expected, value);
  out = static_cast<Unsigned>(number);
  return {};
}

Status read_value(std::string_view key, const json& value, std::int32_t& out) {
  constexpr std::string_view expected = "a 32-bit integer";
  if (!value.is_number_integer()) return wrong_value(key, expected, value);
  // Large values must be compared while unsigned: read as a signed 64-bit number,
  // 18446744073709551615 would turn into -1 and pass.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return wrong_value(key, expected, value);
    }
    out = static_cast<std::int32_t>(number);
    return {};
  }
  // In parsed text only negative numbers and -0 get this far, so the lower bound alone is tested.
  auto number = value.get<std::int64_t>();
  if (number < std::numeric_limits<std::int32_t>::min()) return wrong_value(key, expected, value);
  out = static_cast<std::int32_t>(number);
  return {};
}

// The settings of one model: an object whose known keys are optional; others are skipped, as
// at the top level.
Status read_value(std::string_view key, const json& value,
                  std::map<std::string, ModelSettings>& out) {
  if (!value.is_object()) return wrong_value(key, "an object", value);
  // Filled aside and moved over at the end, so a fault in any entry leaves the caller's map as it
  // was.
  std::map<std::string, ModelSettings> settings;
  for (const auto& [name, entry] : value.items()) {
    std::string where = std::string(key) + "." + name;
    if (!is_valid_utf8(name))
      return fail("`" + std::string(key) + "` holds a name that is not valid UTF-8 text");
    if (!entry.is_object()) return wrong_value(where, "an object", entry);
    ModelSettings model;
    // An absent key leaves the optional empty, so the general setting applies. A stored 0 is
    // different: it is a choice made for this model, the automatic context.
    if (auto found = entry.find("context_size"); found != entry.end()) {
      std::uint32_t context = 0;
      if (Status read = read_value(where + ".context_size", *found, context); !read) return read;
      model.context_size = context;
    }
    if (auto found = entry.find("gpu_layers"); found != entry.end()) {
      std::int32_t layers = 0;
      if (Status read = read_value(where + ".gpu_layers", *found, layers); !read) return read;
      model.gpu_layers = layers;
    }
    settings[name] = model;
  }
  out = std::move(settings);
  return {};
}

// A bool also satisfies std::unsigned_integral. This plain overload is preferred to the template,
// which keeps true and false from being treated as numbers.
Status read_value(std::string_view key, const json& value, bool& out) {
  if (!value.is_boolean()) return wrong_value(key, "true or false", value);
  out = value.get<bool>();
  return {};
}

Status read_value(std::string_view key, const json& value, float& out) {
  if (!value.is_number()) return wrong_value(key, "a number", value);
  double number = value.get<double>();
  // Up to half a step above the largest float a number still rounds to it ("3.4028235e+38" is
  // how that float is written). Beyond, it would become an infinity that the file cannot hold.
  constexpr double kFirstBeyond = 0x1p128 - 0x1p103;
  if (std::fabs(number) >= kFirstBeyond) {
    return wrong_value(key, "a number within the 32-bit float range", value);
  }
  constexpr double kLargest = std::numeric_limits<float>::max();
  // Numbers between the largest float and the limit are brought down to that float first, because
  // casting a double beyond the float range is undefined behaviour.
  out = static_cast<float>(std::clamp(number, -kLargest, kLargest));
  return {};
}

// The shortest decimal that reads back as the same float; an integral value keeps a ".0" so
// that the file shows it is a float.
std::string float_text(float value) {
  // The shortest form of a float is far below 64 characters, so the conversion has room. Callers
  // have already turned away infinities and NaN.
  std::array<char, 64> buffer{};
  auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  std::string text(buffer.data(), end);
  // "1" becomes "1.0", while "0.7" and "1e+20" already show that they are floats.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

Status write_value(std::string_view key, const std::string& value, std::string& out) {
  // dump() throws on a string that is not UTF-8; checking first gives an error with the key
  // instead.
  if (!is_valid_utf8(value)) return fail("`" + std::string(key) + "` is not valid UTF-8 text");
  out = json(value).dump();
  return {};
}

template <std::unsigned_integral Unsigned>
Status write_value(std::string_view, Unsigned value, std::string& out) {
  out = std::to_string(value);
  return {};
}

Status write_value(std::string_view, std::int32_t value, std::string& out) {
  out = std::to_string(value);
  return {};
}

// Shared by the file and the JSON object. Unset numbers are left out rather than written as null,
// which read_value would refuse; a model with neither is kept as an empty object.
json settings_value(const std::map<std::string, ModelSettings>& settings) {
  json object = json::object();
  for (const auto& [name, model] : settings) {
    json entry = json::object();
    if (model.context_size) entry["context_size"] = *model.context_size;
    if (model.gpu_layers) entry["gpu_layers"] = *model.gpu_layers;
    object[name] = std::move(entry);
  }
  return object;
}

Status write_value(std::string_view key, const std::map<std::string, ModelSettings>& settings,
                   std::string& out) {
  for (const auto& [name, model] : settings) {
    if (!is_valid_utf8(name)) {
      return fail("`" + std::string(key) + "` holds a name that is not valid UTF-8 text");
    }
  }
  // Indented as a part of the whole file.
  out = settings.empty() ? "{}" : settings_value(settings).dump(2);
  // Each line end gets two more spaces. The step of 3 passes the line end and the spaces just put
  // in; without it the same line end would be found forever. Line ends inside names are escaped by
  // dump(), so only the layout is touched.
  for (std::size_t at = 0; (at = out.find('\n', at)) != std::string::npos; at += 3) {
    out.replace(at, 1, "\n  ");
  }
  return {};
}

Status write_value(std::string_view, bool value, std::string& out) {
  out = value ? "true" : "false";
  return {};
}

Status write_value(std::string_view key, float value, std::string& out) {
  if (!std::isfinite(value)) {
    return fail("`" + std::string(key) + "` is not a finite number, which JSON cannot hold");
  }
  out = float_text(value);
  return {};
}

json page_value(const std::string& value) { return value; }
json page_value(std::uint32_t value) { return value; }
json page_value(std::int32_t value) { return value; }
json page_value(const std::map<std::string, ModelSettings>& value) { return settings_value(value); }
json page_value(std::uint16_t value) { return value; }
json page_value(bool value) { return value; }
json page_value(float value) {
  // Null stands in for a number JSON cannot hold, as config_to_json has no way to report an error.
  if (!std::isfinite(value)) return nullptr;
  // Goes through the shortest text because widening directly would show the float's rounding: 0.1f
  // would become 0.10000000149011612 instead of 0.1.
  std::string text = float_text(value);
  double shortest = 0;
  std::from_chars(text.data(), text.data() + text.size(), shortest);
  return shortest;
}

// Finds duplicate keys of the top-level object, which nlohmann would silently collapse.
class DuplicateKeyCheck {
 public:
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is where the keys of the outermost object are reported; keys of nested objects come
    // deeper and are not checked. Only the first duplicate is kept for the message.
    if (event == json::parse_event_t::key && depth == 1 && duplicate_.empty()) {
      if (!seen_.insert(parsed.get<std::string>()).second) duplicate_ = parsed.get<std::string>();
    }
    // True tells the parser to keep the value; false would drop it from the document.
    return true;
  }
  const std::string& duplicate() const { return duplicate_; }

 private:
  std::set<std::string> seen_;
  std::string duplicate_;
};

}  // namespace

Result<ServerConfig> config_from_json(const json& value) {
  if (value.is_array() && (value.size() < kRequiredFieldCount || value.size() > kFieldCount)) {
    return fail("expected an array of " + std::to_string(kRequiredFieldCount) + " to " +
                std::to_string(kFieldCount) + " values, found " + std::to_string(value.size()));
  }
  if (!value.is_object() && !value.is_array()) {
    return fail("expected a configuration object, found " + describe(value));
  }
  ServerConfig config;
  std::size_t index = 0;
  Status status = for_each_field(config, [&](std::string_view key, auto& member) -> Status {
    if (value.is_array()) {
      // A short array has run out: the remaining members keep their defaults. With 13 values,
      // api_key takes index 12 and start_with_session is the first left alone.
      if (index == value.size()) return Status{};
      return read_value(key, value[index++], member);
    }
    // Looked up by name, so the order of keys in the file does not matter, and keys outside the
    // field list are ignored.
    auto found = value.find(key);
    if (found == value.end()) {
      if (may_be_missing(key)) return Status{};
      return fail("missing key `" + std::string(key) + "`");
    }
    return read_value(key, *found, member);
  });
  if (!status) return fail(status.error());
  return config;
}

nlohmann::ordered_json config_to_json(const ServerConfig& config) {
  // The ordered kind keeps the keys in field order; the plain one would sort them by name.
  auto object = nlohmann::ordered_json::object();
  (void)for_each_field(config, [&](std::string_view key, const auto& member) -> Status {
    object[std::string(key)] = page_value(member);
    return {};
  });
  return object;
}

Result<ServerConfig> parse_config_text(std::string_view text) {
  DuplicateKeyCheck duplicates;
  json document;
  try {
    // The parser keeps its own copy of the callback. Without std::ref the keys would be gathered
    // in that copy, and the object asked below would report no duplicate.
    document = json::parse(text, std::ref(duplicates));
  } catch (const json::exception& error) {
    return fail(reader_error_text(error));
  }
  // Must be asked before the conversion, since the document holds just one value for a repeated
  // key and no longer shows the clash.
  if (!duplicates.duplicate().empty())
    return fail("duplicate key `" + duplicates.duplicate() + "`");
  return config_from_json(document);
}

Result<std::string> format_config_text(const ServerConfig& config) {
  std::string text = "{\n";
  std::size_t written = 0;
  Status status = for_each_field(config, [&](std::string_view key, const auto& member) -> Status {
    std::string value;
    if (Status done = write_value(key, member, value); !done) return done;
    text += "  \"" + std::string(key) + "\": " + value;
    // The count reaches 20 at the last field, which therefore gets no comma; a trailing one would
    // make the file invalid JSON.
    text += ++written < kFieldCount ? ",\n" : "\n";
    return {};
  });
  // The text built so far is dropped on a fault, so a caller never gets half a file.
  if (!status) return fail(status.error());
  text += "}";
  return text;
}

}  // namespace zelvoro
