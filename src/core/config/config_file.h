#pragma once

#include <cstdint>
#include <filesystem>

#include "core/config/server_config.h"
#include "core/result.h"

namespace zelvoro {

// A config.json is a few hundred bytes; beyond this it is refused unread.
inline constexpr std::uintmax_t kLargestConfigBytes = 1024 * 1024;

// How many unusable files are kept: config.json.bak (the newest), then .bak.1 to .bak.4.
inline constexpr int kConfigBackupsKept = 5;

// config.json in the given executable folder, or the relative "config.json" when the
// executable's folder is not known.
std::filesystem::path config_file_path(const Result<std::filesystem::path>& exe_dir);

// Reads the record; never fails. A missing file is created with the defaults. A file that is
// too large, not text in a known encoding (config_encoding.h) or not a valid record becomes
// the newest backup and is replaced by the defaults; a file that cannot be read at all is left
// alone. Problems go to the error stream. Leftover temporary files of killed writers are
// removed first.
ServerConfig load_config(const std::filesystem::path& file);

// Replaces the file with the record in its indented form, atomically and durably; a record
// with an API key is written readable by the current user only. Leftover temporary files of
// killed writers are removed first.
Status write_config(const ServerConfig& config, const std::filesystem::path& file);

}  // namespace zelvoro
