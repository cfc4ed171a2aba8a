/*
 * Turns the hub's JSON and Link header into checked repositories, files and page addresses. Both
 * parsers go through the same steps: parse_json bounds the nesting, the root must be an array, and
 * each entry is read with field helpers that return an empty text or zero instead of failing. An
 * entry whose id or path does not pass the name rules is skipped, while a body that is not an
 * array fails the whole call. The name checks build on each other, from single characters through
 * file names to whole paths.
 */
#include "core/hub/hub_answers.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace zelvoro {
namespace {

using nlohmann::json;

constexpr std::size_t kLongestText = 512;
constexpr std::size_t kLongestPath = 1024;
constexpr std::size_t kLongestName = 96;
// No model file comes near a pebibyte; sums of sizes stay far from overflowing.
constexpr std::uint64_t kLargestFile = 1ull << 50;
// Nesting beyond this is no answer the hub gives; the parser stops there instead of recursing.
constexpr int kDeepestNesting = 32;

std::optional<json> parse_json(std::string_view body) {
  bool too_deep = false;
  // The root arrives with level 0, so 33 nested arrays (levels 0 to 32) pass and the 34th, at
  // level 33, sets the flag. The flag stays set, so everything after it is refused too.
  json::parser_callback_t watch = [&](int level, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        level > kDeepestNesting) {
      too_deep = true;
    }
    return !too_deep;
  };
  // The last argument turns exceptions off; malformed text then comes back as a discarded value,
  // which is tested next.
  json value = json::parse(body.begin(), body.end(), watch, false);
  if (value.is_discarded() || too_deep) return std::nullopt;
  return value;
}

std::string text_field(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  const auto& text = found->get_ref<const std::string&>();
  // An over-long text counts as missing rather than being shortened, as half an id or path would
  // name something else.
  if (text.size() > kLongestText || !is_valid_utf8(text)) return {};
  return text;
}

std::uint64_t count_field(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return 0;
  // The parser stores non-negative integers as unsigned, so the signed branch below sees negative
  // numbers and clamps them: -5 becomes 0. Fractions and numbers in quotes also give 0.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer())
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, found->get<std::int64_t>()));
  return 0;
}

bool name_ok(std::string_view name) {
  if (name.empty() || name.size() > kLongestName || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

// The hub writes the LFS object id as bare hex; some mirrors prefix "sha256:".
std::string sha256_of(const json& lfs) {
  std::string oid = text_field(lfs, "oid");
  if (oid.empty()) oid = text_field(lfs, "sha256");
  // Drops the 7 characters of the prefix, so a text of 71 characters leaves the 64 hex digits
  // required below.
  if (oid.rfind("sha256:", 0) == 0) oid.erase(0, 7);
  if (oid.size() != 64 ||
      !std::all_of(oid.begin(), oid.end(), [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return {};
  }
  return ascii_lower(oid);
}

}  // namespace

bool repository_id_ok(std::string_view id) {
  auto slash = id.find('/');
  if (slash == std::string_view::npos) return false;
  // Splitting at the first slash is enough: for "a/b/c" the second name is "b/c", and name_ok
  // refuses the slash in it.
  return name_ok(id.substr(0, slash)) && name_ok(id.substr(slash + 1));
}

bool file_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would be taken for
    // control characters without this cast.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ' || name.front() == ' ') return false;
  // Windows keeps these device names whatever extension follows.
  std::string stem = ascii_lower(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // The stem ends at the first dot, loses its trailing blanks and is lower case, so "CON.tar.gz"
  // and "aux .gguf" are both refused here.
  static constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return false;
  // Exactly four characters with a digit last: "com1.gguf" is refused, "com10.gguf" is allowed.
  if (stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
      stem[3] >= '0' && stem[3] <= '9') {
    return false;
  }
  return is_valid_utf8(name);
}

bool repository_path_ok(std::string_view path) {
  if (path.empty() || path.size() > kLongestPath || !is_valid_utf8(path)) return false;
  if (path.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Empty parts fail here, which covers "a//b" and also a trailing slash: after "a/" the start
    // equals the length and the last part is empty.
    if (!file_name_ok(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<std::vector<HubRepository>> parse_search_answer(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_array()) return fail("模型站的回答无法识别");
  std::vector<HubRepository> repositories;
  for (const json& entry : *parsed) {
    // Counts the entries kept, not those looked at, so skipped entries do not use up the limit.
    if (repositories.size() >= kMostSearchResults) break;
    if (!entry.is_object()) continue;
    HubRepository repository;
    repository.id = text_field(entry, "id");
    if (repository.id.empty()) repository.id = text_field(entry, "modelId");
    if (!repository_id_ok(repository.id)) continue;
    repository.downloads = count_field(entry, "downloads");
    repository.likes = count_field(entry, "likes");
    repository.last_modified = text_field(entry, "lastModified");
    if (repository.last_modified.empty()) repository.last_modified = text_field(entry, "createdAt");
    if (auto tags = entry.find("tags"); tags != entry.end() && tags->is_array()) {
      std::size_t looked = 0;
      for (const json& tag : *tags) {
        // Bounds the search for a license when an entry carries a huge tag list; the first fitting
        // license tag wins.
        if (++looked > 1000) break;
        if (!tag.is_string()) continue;
        const auto& text = tag.get_ref<const std::string&>();
        // 72 bytes are the 8 of "license:" and up to 64 of the name, which substr(8) then cuts
        // out.
        if (text.rfind("license:", 0) == 0 && text.size() <= 72 && is_valid_utf8(text)) {
          repository.license = text.substr(8);
          break;
        }
      }
    }
    if (auto gated = entry.find("gated"); gated != entry.end()) {
      // false, or the kind of approval: "auto" or "manual".
      repository.gated = (gated->is_boolean() && gated->get<bool>()) || gated->is_string();
    }
    repositories.push_back(std::move(repository));
  }
  return repositories;
}

Result<std::vector<RepositoryFile>> parse_tree_answer(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_array()) return fail("模型站的文件列表无法识别");
  std::vector<RepositoryFile> files;
  for (const json& entry : *parsed) {
    if (files.size() >= kMostRepositoryFiles) break;
    if (!entry.is_object() || text_field(entry, "type") != "file") continue;
    RepositoryFile file;
    file.path = text_field(entry, "path");
    if (!repository_path_ok(file.path)) continue;
    file.size = count_field(entry, "size");
    if (auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
      file.sha256 = sha256_of(*lfs);
      // An LFS file's own size is the object's; "size" may be the pointer's on older answers.
      if (auto lfs_size = count_field(*lfs, "size"); lfs_size > 0) file.size = lfs_size;
    }
    // Tested after the LFS size has replaced the plain one, so the limit applies to the size that
    // is stored.
    if (file.size > kLargestFile) continue;
    files.push_back(std::move(file));
  }
  return files;
}

std::optional<std::string> next_page_link(std::string_view header) {
  // Link: <url>; rel="next", <url>; rel="prev"
  std::size_t start = 0;
  while (start < header.size()) {
    auto open = header.find('<', start);
    if (open == std::string_view::npos) return std::nullopt;
    auto close = header.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    // The parameters of a link end where the next '<' begins, so a rel is not credited to the
    // wrong address. With <A>; rel="prev", <B>; rel="next" the first round sees only "prev", moves
    // on to the second '<' and returns B.
    auto next_link = header.find('<', close);
    std::string_view params =
        header.substr(close + 1, next_link == std::string_view::npos ? std::string_view::npos
                                                                     : next_link - close - 1);
    // Lower case is for the comparison alone; the address is taken from the header as written, and
    // may be relative, so the caller resolves it.
    std::string lowered = ascii_lower(params);
    if (lowered.find("rel=\"next\"") != std::string::npos ||
        lowered.find("rel=next") != std::string::npos) {
      return std::string(header.substr(open + 1, close - open - 1));
    }
    if (next_link == std::string_view::npos) return std::nullopt;
    start = next_link;
  }
  return std::nullopt;
}

}  // namespace zelvoro
