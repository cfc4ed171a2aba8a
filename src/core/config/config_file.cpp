#include "core/config/config_file.h"

#include <iostream>
#include <system_error>

#include "core/config/server_config_json.h"
#include "core/config/whole_file.h"
#include "core/platform/paths.h"
#include "core/text/utf8.h"

namespace zelvoro {
namespace {

constexpr const char* kFileName = "config.json";

void report(const std::string& line) { std::cerr << line << std::flush; }

Result<std::string> read_config_text(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail("the file is not valid UTF-8 text");
  return bytes;
}

// A file we cannot parse may still hold the user's paths and numbers: its bytes are kept
// beside it before the defaults take its place. Without that copy it is left alone.
void replace_unparsable(const std::filesystem::path& file, const std::string& bytes,
                        const std::string& parse_error) {
  std::string line = "Failed to parse config.json: " + parse_error + ", using defaults";
  auto backup = file;
  backup += ".bak";
  if (Status kept = replace_whole_file(backup, bytes); !kept) {
    report(line + "; the file was left as it is because no copy could be kept as " +
           platform::display_path(backup) + ": " + kept.error() + "\n");
    return;
  }
  (void)write_config(ServerConfig{}, file);
  report(line + "; the unreadable file was kept as " + platform::display_path(backup) + "\n");
}

}  // namespace

std::filesystem::path config_file_path(const Result<std::filesystem::path>& exe_dir) {
  if (!exe_dir) return kFileName;
  return *exe_dir / kFileName;
}

ServerConfig load_config(const std::filesystem::path& file) {
  std::error_code error;
  auto status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) {
    (void)write_config(ServerConfig{}, file);
    return ServerConfig{};
  }

  auto text = read_config_text(file);
  if (!text) {
    report("Failed to read config.json: " + text.error() + ", using defaults\n");
    return ServerConfig{};
  }

  auto config = parse_config_text(*text);
  if (!config) {
    replace_unparsable(file, *text, config.error());
    return ServerConfig{};
  }
  return std::move(*config);
}

Status write_config(const ServerConfig& config, const std::filesystem::path& file) {
  auto text = format_config_text(config);
  if (!text) return fail("Failed to serialize config: " + text.error());
  if (Status written = replace_whole_file(file, *text); !written) {
    return fail("Failed to write config.json: " + written.error());
  }
  return {};
}

}  // namespace zelvoro
