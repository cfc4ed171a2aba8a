#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro {

// What the user typed into the direct entry: a repository, with the quantisation or the file
// they want where they said so.
struct ModelReference {
  std::string repository;  // "owner/name"
  std::string revision = "main";
  std::string quantization;  // "Q4_K_M" from "owner/name:Q4_K_M" (upper case); may be empty
  std::string file;          // a path inside the repository from a file's address; may be empty
};

// Reads `owner/name`, `owner/name:QUANT` (the form llama-server's -hf option takes), or an
// http(s) address of the hub or a mirror: a repository page (`…/owner/name`, `…/tree/<rev>`)
// or a file (`…/owner/name/resolve/<rev>/<path>.gguf`, or `/blob/` in its place). Only the
// repository, revision and file are taken from an address: its host is not, downloads go
// through the configured hub. The error is a sentence for the user.
Result<ModelReference> parse_model_reference(std::string_view text);

// A revision as it may appear in an address here: a branch, tag or commit name of letters,
// digits, '-', '_' and '.', not "." or "..", at most 128 characters.
bool revision_ok(std::string_view revision);

}  // namespace zelvoro
