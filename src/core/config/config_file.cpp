#include "core/config/config_file.h"

#include <iostream>
#include <optional>
#include <system_error>

#include "core/config/config_encoding.h"
#include "core/config/server_config_json.h"
#include "core/config/temporary_files.h"
#include "core/config/whole_file.h"
#include "core/platform/file_access.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "config.json";

void report(const std::string& line) { std::cerr << line << std::flush; }

fs::path backup_path(const fs::path& file, int age) {
  auto backup = file;
  backup += ".bak";
  if (age > 0) backup += "." + std::to_string(age);
  return backup;
}

// Makes room for a new config.json.bak: each older backup moves one place on, the oldest is
// dropped. Only regular files move; anything else in the way stays where it is, and a new
// backup then cannot be made there.
void shift_backups(const fs::path& file) {
  for (int age = kConfigBackupsKept - 1; age > 0; --age) {
    auto from = backup_path(file, age - 1);
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(from, error))) continue;
    (void)platform::replace_file(from, backup_path(file, age));
  }
}

// Keeps the file as the newest backup. It is moved, not copied: nothing of a huge file is read,
// and a save that replaced it meanwhile ends up in the backup instead of being lost.
Status keep_as_backup(const fs::path& file) {
  shift_backups(file);
  return platform::replace_file(file, backup_path(file, 0));
}

// Why a file that is there cannot be used as the record, or nothing when it can: its size, its
// encoding or its content. `bytes` are the first bytes read, one more than a record may have.
std::optional<std::string> unusable_because(const std::string& bytes) {
  if (bytes.size() > kLargestConfigBytes) {
    return "the file is more than " + std::to_string(kLargestConfigBytes) +
           " bytes, larger than a configuration can be";
  }
  auto text = decode_config_bytes(bytes);
  if (!text) return text.error();
  if (auto config = parse_config_text(*text); !config) return config.error();
  return std::nullopt;
}

// Whether the file at `file` may be replaced by a save, or why not. A file whose bytes are
// kept nowhere else is never replaced: the user's settings in it would be gone. So a file
// that cannot be read stays, and one that cannot be used is kept as a backup first, or stays
// when that fails. A file the user made read-only stays too: replacing it would undo that.
Status may_replace(const fs::path& file) {
  std::error_code error;
  auto status = fs::status(file, error);
  if (error || !fs::exists(status)) return {};
  std::string shown = platform::display_path(file);
  if (platform::file_is_read_only(file)) {
    return fail("config.json 是只读文件 (" + shown + ")，设置没有保存；取消它的只读属性后再保存");
  }
  // Anything but a file (a folder in its place) cannot be replaced by the rename either, which
  // then says so with the system's words.
  if (!fs::is_regular_file(status)) return {};
  auto bytes = read_whole_file(file, kLargestConfigBytes + 1);
  if (!bytes) {
    return fail("无法读取 config.json (" + shown + ": " + bytes.error() +
                ")，为了不丢失其中的设置，没有覆盖它");
  }
  auto reason = unusable_because(*bytes);
  if (!reason) return {};
  if (Status kept = keep_as_backup(file); !kept) {
    return fail("config.json 无法使用 (" + *reason + ")，也无法另存为 " +
                platform::display_path(backup_path(file, 0)) + " (" + kept.error() +
                ")，为了不丢失它，没有覆盖它");
  }
  report("config.json could not be used (" + *reason + "); it was kept as " +
         platform::display_path(backup_path(file, 0)) + " before the save\n");
  return {};
}

// A file we cannot use may still hold the user's paths and numbers: it becomes the newest
// backup before the defaults take its place. Without a backup, or when the user made it
// read-only, the file is left alone.
LoadedConfig replace_unusable(const fs::path& file, const std::string& line,
                              const std::string& reason) {
  LoadedConfig loaded;
  auto backup = backup_path(file, 0);
  if (platform::file_is_read_only(file)) {
    loaded.error_line = line + "; the file is read-only and was left as it is\n";
    loaded.notice = "config.json 无法使用 (" + reason +
                    ")，它是只读文件，保持原样；现在使用默认设置，设置无法保存";
    return loaded;
  }
  if (Status kept = keep_as_backup(file); !kept) {
    loaded.error_line = line + "; the file was left as it is because no copy could be kept as " +
                        platform::display_path(backup) + ": " + kept.error() + "\n";
    loaded.notice = "config.json 无法使用 (" + reason + ")，也无法另存为 " +
                    platform::display_path(backup) + " (" + kept.error() +
                    ")：文件保持原样；现在使用默认设置，在它能被另存之前设置无法保存";
    return loaded;
  }
  (void)write_config(ServerConfig{}, file);
  loaded.error_line =
      line + "; the unreadable file was kept as " + platform::display_path(backup) + "\n";
  loaded.notice = "config.json 无法使用 (" + reason + ")，已另存为 " +
                  platform::display_path(backup) + "；现在使用默认设置";
  return loaded;
}

std::string too_large_line(const std::string& size) {
  return "Failed to read config.json: the file is " + size +
         " bytes, larger than a configuration can be (" + std::to_string(kLargestConfigBytes) +
         " bytes), using defaults";
}

std::string too_large_reason(const std::string& size) {
  return "the file is " + size + " bytes, larger than a configuration can be";
}

}  // namespace

fs::path config_file_path(const Result<fs::path>& exe_dir) {
  if (!exe_dir) return kFileName;
  return *exe_dir / kFileName;
}

LoadedConfig read_config_file(const fs::path& file) {
  remove_stale_temporaries(file);
  std::error_code error;
  auto status = fs::status(file, error);
  if (error || !fs::exists(status)) {
    (void)write_config(ServerConfig{}, file);
    return {};
  }

  // The size is asked first so that a huge file is never read; the read stops one byte past
  // the limit in case the file grew in between.
  if (auto size = fs::file_size(file, error); !error && size > kLargestConfigBytes) {
    return replace_unusable(file, too_large_line(std::to_string(size)),
                            too_large_reason(std::to_string(size)));
  }
  auto bytes = read_whole_file(file, kLargestConfigBytes + 1);
  if (!bytes) {
    LoadedConfig loaded;
    loaded.error_line = "Failed to read config.json: " + bytes.error() + ", using defaults\n";
    loaded.notice = "无法读取 config.json (" + platform::display_path(file) + ": " + bytes.error() +
                    ")；现在使用默认设置，在它能被读取之前设置无法保存";
    return loaded;
  }
  if (bytes->size() > kLargestConfigBytes) {
    std::string size = "more than " + std::to_string(kLargestConfigBytes);
    return replace_unusable(file, too_large_line(size), too_large_reason(size));
  }

  auto text = decode_config_bytes(*bytes);
  if (!text) {
    return replace_unusable(
        file, "Failed to read config.json: " + text.error() + ", using defaults", text.error());
  }
  auto config = parse_config_text(*text);
  if (!config) {
    return replace_unusable(file,
                            "Failed to parse config.json: " + config.error() + ", using defaults",
                            config.error());
  }
  return {std::move(*config), {}, {}};
}

ServerConfig load_config(const fs::path& file) {
  LoadedConfig loaded = read_config_file(file);
  if (!loaded.error_line.empty()) report(loaded.error_line);
  return std::move(loaded.config);
}

Status write_config(const ServerConfig& config, const fs::path& file) {
  remove_stale_temporaries(file);
  auto text = format_config_text(config);
  if (!text) return fail("Failed to serialize config: " + text.error());
  if (Status replaceable = may_replace(file); !replaceable) return replaceable;
  // A file that holds an API key is the user's alone, as the key file handed to the server is.
  auto access =
      config.api_key.empty() ? platform::FileAccess::kShared : platform::FileAccess::kOwnerOnly;
  if (Status written = replace_whole_file(file, *text, access); !written) {
    return fail("Failed to write config.json: " + written.error());
  }
  return {};
}

}  // namespace zelvoro
