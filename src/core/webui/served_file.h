#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/platform/read_only_file.h"

namespace zelvoro::webui {

// A file being served: the open file, sent from by position, and its size when it was opened.
// The answer announces that size; a file that changes meanwhile gives a short answer, never a
// longer one (and, sent from the file's cache, bytes already on their way may show the change).
struct ServedFile {
  platform::ReadOnlyFile file;
  std::uint64_t size = 0;
};

// Opens the named file inside `folder`, fresh for every request; nothing when the name leaves
// the folder, or really lies outside it or in the program's own folder (through a symbolic
// link), or does not name a readable regular file (missing, a folder, a pipe).
std::optional<ServedFile> open_served_file(const std::filesystem::path& folder,
                                           std::string_view name);

}  // namespace zelvoro::webui
