#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zelvoro {

// What the hub's API answers, read defensively: the answer is untrusted (a mirror, a proxy or
// a fault can send anything). A field of the wrong type counts as missing, an entry without
// what it needs is left out, texts are cut to a sane length and must be UTF-8, and no count
// from the answer decides how much is allocated.

// One repository of a search.
struct HubRepository {
  std::string id;  // "owner/name"
  std::uint64_t downloads = 0;
  std::uint64_t likes = 0;
  std::string last_modified;  // as the hub wrote it (ISO 8601)
  std::string license;        // from a "license:…" tag; empty when none
  bool gated = false;
};

// One file of a repository's tree.
struct RepositoryFile {
  std::string path;  // inside the repository, '/'-separated, checked (repository_path_ok)
  std::uint64_t size = 0;
  std::string sha256;  // the content's SHA-256 (the LFS object id), lower case; empty if unknown
};

inline constexpr std::size_t kMostSearchResults = 100;
inline constexpr std::size_t kMostRepositoryFiles = 10000;

// `GET /api/models?search=…`: a JSON array of repositories. At most kMostSearchResults.
Result<std::vector<HubRepository>> parse_search_answer(std::string_view body);

// `GET /api/models/{repo}/tree/{revision}?recursive=true`: a JSON array of entries, of which
// the files are kept (directories are not). At most kMostRepositoryFiles.
Result<std::vector<RepositoryFile>> parse_tree_answer(std::string_view body);

// A repository id as the hub writes it: two names of letters, digits, '-', '_' and '.', joined
// by '/', neither "." nor "..", at most 96 characters each.
bool repository_id_ok(std::string_view id);

// A path inside a repository that may become a file name here: relative, '/'-separated, no
// empty, "." or ".." part, no backslash, colon, control character or NUL, valid UTF-8, at most
// 1024 bytes; its last part a file name every system accepts (file_name_ok).
bool repository_path_ok(std::string_view path);

// A file name that Linux and Windows both take and that leaves no folder: no separators, no
// characters Windows forbids, no device name (CON, NUL, COM1, …), no trailing dot or blank.
bool file_name_ok(std::string_view name);

// The next page of a paginated answer, from a `Link: <…>; rel="next"` header; nothing when
// there is none.
std::optional<std::string> next_page_link(std::string_view link_header);

}  // namespace zelvoro
