#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvoro {

// The parts of a model split across files are named "<prefix>-00001-of-00003.gguf"; the server
// finds parts 2 and up from the first part's name, so the names are the only link between them.
struct SplitName {
  std::string prefix;
  unsigned number = 0;  // from 1
  unsigned count = 0;
};

// Whether a file name (UTF-8) ends in ".gguf", in any letter case, and is more than that.
bool is_gguf_file_name(std::string_view file_name);

// The split of a file name (UTF-8), or nothing when the name is not a part's name: five digits
// each, 1 <= number <= count, and the extension ".gguf" in any letter case.
std::optional<SplitName> parse_split_name(std::string_view file_name);

}  // namespace zelvoro
