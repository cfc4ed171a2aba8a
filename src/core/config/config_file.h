#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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

// The record read from config.json, and what was wrong with the file when it could not be
// used as it is.
struct LoadedConfig {
  ServerConfig config;
  // For the error stream, one line with its line end; empty when all was well.
  std::string error_line;
  // The same for the user, in the page's language; empty when all was well.
  std::string notice;
};

// Reads the record; never fails. A missing file is created with the defaults. A file that is
// too large, not text in a known encoding (config_encoding.h) or not a valid record becomes
// the newest backup and is replaced by the defaults; a file that cannot be read at all, that
// no backup could be kept of, or that the user made read-only is left alone. Leftover
// temporary files of killed writers are removed first.
LoadedConfig read_config_file(const std::filesystem::path& file);

// read_config_file, with the problems on the error stream.
ServerConfig load_config(const std::filesystem::path& file);

// Replaces the file with the record in its indented form, atomically and durably; a record
// with an API key is written readable by the current user only. Leftover temporary files of
// killed writers are removed first. A file whose bytes are kept nowhere else is never
// replaced: one that cannot be read, or cannot be used and cannot be kept as a backup, is left
// as it is and the save refused with the reason (in the page's language), as is one the user
// made read-only (file_is_read_only). One that cannot be used is kept as the newest backup
// before the save.
Status write_config(const ServerConfig& config, const std::filesystem::path& file);

}  // namespace zelvoro
