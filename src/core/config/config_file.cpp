#include "core/config/config_file.h"

#include <iostream>
#include <system_error>

#include "core/config/config_encoding.h"
#include "core/config/server_config_json.h"
#include "core/config/temporary_files.h"
#include "core/config/whole_file.h"
#include "core/platform/file_access.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

constexpr const char* kFileName = "config.json";

void report(const std::string& line) { std::cerr << line << std::flush; }

std::filesystem::path backup_path(const std::filesystem::path& file, int age) {
  auto backup = file;
  backup += ".bak";
  if (age > 0) backup += "." + std::to_string(age);
  return backup;
}

// Makes room for a new config.json.bak: each older backup moves one place on, the oldest is
// dropped. Only regular files move; anything else in the way stays where it is, and a new
// backup then cannot be made there.
void shift_backups(const std::filesystem::path& file) {
  for (int age = kConfigBackupsKept - 1; age > 0; --age) {
    auto from = backup_path(file, age - 1);
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(from, error))) continue;
    (void)platform::replace_file(from, backup_path(file, age));
  }
}

// A file we cannot use may still hold the user's paths and numbers: it becomes the newest
// backup before the defaults take its place. It is moved, not copied: nothing of a huge file
// is read, and a save that replaced it meanwhile ends up in the backup instead of being lost.
// Without a backup the file is left alone.
void replace_unusable(const std::filesystem::path& file, const std::string& line) {
  shift_backups(file);
  auto backup = backup_path(file, 0);
  if (Status kept = platform::replace_file(file, backup); !kept) {
    report(line + "; the file was left as it is because no copy could be kept as " +
           platform::display_path(backup) + ": " + kept.error() + "\n");
    return;
  }
  (void)write_config(ServerConfig{}, file);
  report(line + "; the unreadable file was kept as " + platform::display_path(backup) + "\n");
}

std::string too_large_line(const std::string& size) {
  return "Failed to read config.json: the file is " + size +
         " bytes, larger than a configuration can be (" + std::to_string(kLargestConfigBytes) +
         " bytes), using defaults";
}

}  // namespace

std::filesystem::path config_file_path(const Result<std::filesystem::path>& exe_dir) {
  if (!exe_dir) return kFileName;
  return *exe_dir / kFileName;
}

ServerConfig load_config(const std::filesystem::path& file) {
  remove_stale_temporaries(file);
  std::error_code error;
  auto status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) {
    (void)write_config(ServerConfig{}, file);
    return ServerConfig{};
  }

  // The size is asked first so that a huge file is never read; the read stops one byte past
  // the limit in case the file grew in between.
  if (auto size = std::filesystem::file_size(file, error); !error && size > kLargestConfigBytes) {
    replace_unusable(file, too_large_line(std::to_string(size)));
    return ServerConfig{};
  }
  auto bytes = read_whole_file(file, kLargestConfigBytes + 1);
  if (!bytes) {
    report("Failed to read config.json: " + bytes.error() + ", using defaults\n");
    return ServerConfig{};
  }
  if (bytes->size() > kLargestConfigBytes) {
    replace_unusable(file, too_large_line("more than " + std::to_string(kLargestConfigBytes)));
    return ServerConfig{};
  }

  auto text = decode_config_bytes(*bytes);
  if (!text) {
    replace_unusable(file, "Failed to read config.json: " + text.error() + ", using defaults");
    return ServerConfig{};
  }
  auto config = parse_config_text(*text);
  if (!config) {
    replace_unusable(file, "Failed to parse config.json: " + config.error() + ", using defaults");
    return ServerConfig{};
  }
  return std::move(*config);
}

Status write_config(const ServerConfig& config, const std::filesystem::path& file) {
  remove_stale_temporaries(file);
  auto text = format_config_text(config);
  if (!text) return fail("Failed to serialize config: " + text.error());
  // A file that holds an API key or a hub token is the user's alone, as the key file handed to
  // the server is.
  auto access = config.api_key.empty() && config.hub_token.empty()
                    ? platform::FileAccess::kShared
                    : platform::FileAccess::kOwnerOnly;
  if (Status written = replace_whole_file(file, *text, access); !written) {
    return fail("Failed to write config.json: " + written.error());
  }
  return {};
}

}  // namespace zelvoro
