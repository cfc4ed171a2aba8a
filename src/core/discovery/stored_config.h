#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/config/server_config.h"

namespace zelvoro {

// config.json as it is on disk, for a reader on another thread.
struct StoredConfig {
  ServerConfig config;
  // Present when the file holds a non-empty text under "api_key".
  std::optional<std::string> api_key;
};

// Reads config.json without creating, keeping or rewriting it: the defaults when it is missing
// or cannot be read as a record (the program's own load reports and repairs that).
StoredConfig read_stored_config(const std::filesystem::path& file);

}  // namespace zelvoro
