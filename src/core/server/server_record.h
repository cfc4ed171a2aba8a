#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelvoro {

// The server that this Zelvoro has launched, as kept in a file beside the executable until it
// ends, so that a later Zelvoro can recognise it if this one dies and leaves it running.
struct ServerRecord {
  std::uint32_t pid = 0;
  // platform::process_start_marker of the process: with it a reused id is never taken for it.
  std::string start_marker;
  std::uint16_t port = 0;
  // The file name of the program launched ("llama-server"); empty in records of earlier
  // versions, which only ever launched that name.
  std::string program;
  bool operator==(const ServerRecord&) const = default;
};

inline constexpr std::string_view kServerRecordFileName = "server-process.json";

// The record file in the executable folder.
std::filesystem::path server_record_path(const std::filesystem::path& exe_folder);

Status write_server_record(const std::filesystem::path& file, const ServerRecord& record);

// The record in the file, or nothing when there is none or it is not one this program wrote
// (anything else is ignored: the file is outside input).
std::optional<ServerRecord> read_server_record(const std::filesystem::path& file);

// The record from its text, as read_server_record takes it.
std::optional<ServerRecord> parse_server_record(std::string_view text);

// Removes the file when it names the process `pid`; a record of another process stays.
void remove_server_record(const std::filesystem::path& file, std::uint32_t pid);

}  // namespace zelvoro
