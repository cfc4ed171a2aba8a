#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvoro::webui {

// The whole content of the named file inside `folder`, read fresh for every request; nothing
// when the name leaves the folder or does not name a readable file (missing, a folder, a pipe).
std::optional<std::string> read_served_file(const std::filesystem::path& folder,
                                            std::string_view name);

}  // namespace zelvoro::webui
