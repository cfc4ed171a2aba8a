/*
 * Turns cached model headers into compact JSON bytes and turns such bytes back into entries,
 * trusting nothing in what it parses. Writing goes entry by entry through header_json; parsing
 * goes through read_entry and read_header, which lean on small typed readers that answer false
 * instead of throwing. The key names are spelled out once on each side and must agree, since a key
 * the parser misses drops the entry. A bad entry costs just itself, while a bad envelope, version
 * or size gives an empty list.
 */
#include "core/models/header_cache_file.h"

#include <limits>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "core/models/gguf_reader.h"
#include "core/models/tensor_types.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

using nlohmann::json;

// The reader cuts texts at 256 bytes and replaces each invalid byte by three; anything longer
// was not written by it.
constexpr std::size_t kMaxCachedTextBytes = 4 * 256;
// Longer than any path a file system takes.
constexpr std::size_t kMaxCachedPathBytes = 32 * 1024;

using Ticks = std::filesystem::file_time_type::rep;

// An absent value is written as null, not left out, because read_optional takes a missing key for
// damage and null for "the model did not say".
json optional_number(const auto& value) { return value ? json(*value) : json(nullptr); }

// Every key here is required by read_header. A field added on one side alone either makes each
// entry fail to load or is silently lost, so both functions and kHeaderCacheFormatVersion change
// together.
json header_json(const GgufHeader& header) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, and
  // the two head count vectors become arrays.
  return {
      {"version", header.version},
      {"tensor_count", header.tensor_count},
      {"architecture", header.architecture},
      {"name", header.name},
      {"size_label", header.size_label},
      {"file_type", optional_number(header.file_type)},
      {"has_chat_template", header.has_chat_template},
      {"context_length", optional_number(header.context_length)},
      {"block_count", optional_number(header.block_count)},
      {"embedding_length", optional_number(header.embedding_length)},
      {"key_length", optional_number(header.key_length)},
      {"value_length", optional_number(header.value_length)},
      {"head_count", header.head_count},
      {"head_count_kv", header.head_count_kv},
      {"split_number", optional_number(header.split_number)},
      {"split_count", optional_number(header.split_count)},
      {"parameter_count", header.parameter_count},
      {"main_tensor_type", optional_number(header.main_tensor_type)},
      {"required_size", header.required_size},
  };
}

// Each reader below answers false for a missing field or a value of the wrong type or range,
// which drops the entry.

template <class T>
bool read_unsigned(const json& value, T& out) {
  // The parser stores a whole number without a minus sign as unsigned, so -1, 3.0 and integers too
  // large for 64 bits, which it turns into floating point, all stop here.
  if (!value.is_number_unsigned()) return false;
  auto number = value.get<std::uint64_t>();
  // Checked before the cast, which would wrap: for a 32-bit field, 4294967296 would otherwise be
  // read as 0.
  if (number > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(number);
  return true;
}

// Looks the key up and hands the value to the overload above; a missing key is a failure, not a
// zero.
template <class T>
bool read_unsigned(const json& object, const char* key, T& out) {
  auto found = object.find(key);
  return found != object.end() && read_unsigned(*found, out);
}

// Present, and null for a value the file did not have.
template <class T>
bool read_optional(const json& object, const char* key, std::optional<T>& out) {
  auto found = object.find(key);
  if (found == object.end()) return false;
  if (found->is_null()) {
    out.reset();
    return true;
  }
  // Read into a local first, so that `out` keeps its old value when the number is refused.
  T value{};
  if (!read_unsigned(*found, value)) return false;
  out = value;
  return true;
}

// The parser has already refused invalid UTF-8, in the bytes and in \u escapes.
bool read_text(const json& object, const char* key, std::string& out, std::size_t limit) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  // Taken by reference, so an overlong text is measured without being copied.
  const auto& text = found->get_ref<const std::string&>();
  // JSON can carry a NUL as an escape, and a path holding one would be cut short by system calls
  // that take C strings.
  if (text.size() > limit || text.find('\0') != std::string::npos) return false;
  out = text;
  return true;
}

// The array's length is checked before memory is reserved for it. On a bad element `out` is left
// partly filled, which does no harm because read_header then discards the whole header.
bool read_layer_values(const json& object, const char* key, std::vector<std::uint64_t>& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_array() || found->size() > kMaxGgufLayerValues) {
    return false;
  }
  out.clear();
  out.reserve(found->size());
  for (const json& value : *found) {
    std::uint64_t number = 0;
    if (!read_unsigned(value, number)) return false;
    out.push_back(number);
  }
  return true;
}

// Ticks are signed, since where the file clock's epoch lies is up to the standard library and a
// date before it has a negative count. The parser keeps numbers from zero up as unsigned and
// negative ones as signed, so each kind gets its own range check.
bool read_ticks(const json& object, const char* key, Ticks& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return false;
  if (found->is_number_unsigned()) {
    auto number = found->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Ticks>::max())) return false;
    out = static_cast<Ticks>(number);
    return true;
  }
  auto number = found->get<std::int64_t>();
  if (number < std::numeric_limits<Ticks>::min() || number > std::numeric_limits<Ticks>::max()) {
    return false;
  }
  out = static_cast<Ticks>(number);
  return true;
}

// Fills a local header and returns it only when complete, so a caller never sees a half-read one.
// The && chain stops at the first field that fails.
std::optional<GgufHeader> read_header(const json& object) {
  if (!object.is_object()) return std::nullopt;
  GgufHeader header;
  bool complete = read_unsigned(object, "version", header.version) &&
                  read_unsigned(object, "tensor_count", header.tensor_count) &&
                  read_text(object, "architecture", header.architecture, kMaxCachedTextBytes) &&
                  read_text(object, "name", header.name, kMaxCachedTextBytes) &&
                  read_text(object, "size_label", header.size_label, kMaxCachedTextBytes) &&
                  read_optional(object, "file_type", header.file_type) &&
                  read_optional(object, "context_length", header.context_length) &&
                  read_optional(object, "block_count", header.block_count) &&
                  read_optional(object, "embedding_length", header.embedding_length) &&
                  read_optional(object, "key_length", header.key_length) &&
                  read_optional(object, "value_length", header.value_length) &&
                  read_layer_values(object, "head_count", header.head_count) &&
                  read_layer_values(object, "head_count_kv", header.head_count_kv) &&
                  read_optional(object, "split_number", header.split_number) &&
                  read_optional(object, "split_count", header.split_count) &&
                  read_unsigned(object, "parameter_count", header.parameter_count) &&
                  read_optional(object, "main_tensor_type", header.main_tensor_type) &&
                  read_unsigned(object, "required_size", header.required_size);
  // The one boolean field has no reader of its own, so presence and type are checked here.
  auto chat_template = object.find("has_chat_template");
  if (!complete || chat_template == object.end() || !chat_template->is_boolean()) {
    return std::nullopt;
  }
  header.has_chat_template = chat_template->get<bool>();
  // What the reader never gives: the description built on the header relies on these.
  if (header.version != 2 && header.version != 3) return std::nullopt;
  // A header without a main tensor type passes; one that names a type must name one
  // tensor_type_layout knows.
  if (header.main_tensor_type && !tensor_type_layout(*header.main_tensor_type)) {
    return std::nullopt;
  }
  return header;
}

// Checks the file's identity (path, size, time) before its header, and then the two against each
// other.
std::optional<CachedHeader> read_entry(const json& object) {
  if (!object.is_object()) return std::nullopt;
  CachedHeader entry;
  std::string path;
  Ticks modified = 0;
  if (!read_text(object, "path", path, kMaxCachedPathBytes) ||
      !read_unsigned(object, "size", entry.size) || !read_ticks(object, "modified", modified)) {
    return std::nullopt;
  }
  entry.file = platform::path_from_utf8(path);
  // A relative path would mean another file whenever the working folder changed;
  // format_header_cache leaves such paths out as well.
  if (!entry.file.is_absolute()) return std::nullopt;
  // Rebuilt from the same tick count that format_header_cache writes, without rounding, so the
  // time compares equal to the original one.
  entry.modified =
      std::filesystem::file_time_type(std::filesystem::file_time_type::duration(modified));
  auto header = object.find("header");
  if (header == object.end()) return std::nullopt;
  auto read = read_header(*header);
  // The reader refuses a file shorter than its tensors.
  if (!read || read->required_size > entry.size) return std::nullopt;
  entry.header = std::move(*read);
  return entry;
}

}  // namespace

// Builds the text by hand around each entry's own dump, so the size limit can be checked before an
// entry is added and the result is complete JSON wherever the loop stops. No entries gives an
// empty "headers" array.
std::string format_header_cache(const std::vector<CachedHeader>& entries) {
  const std::string opening =
      "{\"version\":" + std::to_string(kHeaderCacheFormatVersion) + ",\"headers\":[";
  const std::string closing = "]}\n";
  std::string bytes = opening;
  std::size_t written = 0;
  for (const CachedHeader& entry : entries) {
    // Counts the entries written, not those looked at, so skipped entries do not use up the limit.
    if (written == kMaxCachedHeaders) break;
    std::string path = platform::display_path(entry.file);
    // A name that is not UTF-8 (possible on Linux) would come back as another path.
    if (!entry.file.is_absolute() || platform::path_from_utf8(path) != entry.file) continue;
    json object = {{"path", path},
                   {"size", entry.size},
                   {"modified", entry.modified.time_since_epoch().count()},
                   {"header", header_json(entry.header)}};
    // Compact, on one line. The replace handler puts a substitute character where a header text is
    // not valid UTF-8; the default handler would throw.
    std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
    // Room is kept for a comma and the closing, so the finished file never exceeds the limit
    // parse_header_cache applies to it.
    if (bytes.size() + 1 + text.size() + closing.size() > kMaxHeaderCacheFileBytes) break;
    // Depends on `written` rather than the loop position: if the first entry is skipped, the
    // second must not start with a comma.
    if (written > 0) bytes += ',';
    bytes += text;
    ++written;
  }
  return bytes + closing;
}

std::vector<CachedHeader> parse_header_cache(std::string_view bytes) {
  // Before parsing, so an oversized file costs no parsing time or memory.
  if (bytes.size() > kMaxHeaderCacheFileBytes) return {};
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // ends at the next check.
  json file = json::parse(bytes, nullptr, false);
  if (!file.is_object()) return {};
  std::uint32_t version = 0;
  // Comes before any entry is looked at, as the entries of another version may mean something
  // else.
  if (!read_unsigned(file, "version", version) || version != kHeaderCacheFormatVersion) return {};
  auto headers = file.find("headers");
  if (headers == file.end() || !headers->is_array() || headers->size() > kMaxCachedHeaders) {
    return {};
  }
  std::vector<CachedHeader> entries;
  std::set<std::filesystem::path> seen;
  std::set<std::filesystem::path> twice;
  for (const json& object : *headers) {
    auto entry = read_entry(object);
    if (!entry) continue;
    // With three entries for one path, the second and third both fail to insert, `twice` holds the
    // path once, and all three are erased below. Entries that read_entry refused are not counted.
    // The path must be recorded before the entry is moved from.
    if (!seen.insert(entry->file).second) twice.insert(entry->file);
    entries.push_back(std::move(*entry));
  }
  // Which of two entries for one path is right cannot be told: neither is taken.
  std::erase_if(entries,
                [&twice](const CachedHeader& entry) { return twice.contains(entry.file); });
  return entries;
}

}  // namespace zelvoro
