#pragma once

#include <filesystem>

#include "core/config/server_config.h"
#include "core/result.h"

namespace zelvoro {

// config.json in the given executable folder, or the relative "config.json" when the
// executable's folder is not known.
std::filesystem::path config_file_path(const Result<std::filesystem::path>& exe_dir);

// Reads the record; never fails. A missing file is created with the defaults, a broken one is
// kept as config.json.bak and replaced by the defaults; problems go to the error stream.
ServerConfig load_config(const std::filesystem::path& file);

// Replaces the file with the record in its indented form, atomically.
Status write_config(const ServerConfig& config, const std::filesystem::path& file);

}  // namespace zelvoro
