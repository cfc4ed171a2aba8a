/*
 * Stores the launched server's identity as a small JSON file and reads it back with strict checks.
 * Reading limits the size before loading and then leaves the content to parse_server_record, which
 * gives nothing for malformed or out-of-range input instead of throwing. Removal goes through the
 * same reading, so a file that does not parse is left in place.
 */
#include "core/server/server_record.h"

#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/config/whole_file.h"

namespace zelvoro {
namespace {

// A record is a few dozen bytes; a bigger file is not ours and is not parsed.
constexpr std::size_t kLargestRecord = 4096;

}  // namespace

std::filesystem::path server_record_path(const std::filesystem::path& exe_folder) {
  return exe_folder / kServerRecordFileName;
}

Status write_server_record(const std::filesystem::path& file, const ServerRecord& record) {
  nlohmann::ordered_json json{
      {"pid", record.pid}, {"start_marker", record.start_marker}, {"port", record.port}};
  // Left out when empty; the parser turns a missing name back into an empty string, so such a
  // record survives the round trip.
  if (!record.program.empty()) json["program"] = record.program;
  return replace_whole_file(file, json.dump(2) + "\n");
}

std::optional<ServerRecord> parse_server_record(std::string_view text) {
  if (text.size() > kLargestRecord) return std::nullopt;
  // With exceptions turned off, bad JSON gives a discarded value, which the object check below
  // refuses.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto pid = json.find("pid");
  auto marker = json.find("start_marker");
  auto port = json.find("port");
  if (pid == json.end() || marker == json.end() || port == json.end()) return std::nullopt;
  // Negative numbers, fractions and quoted numbers are refused here, before any conversion.
  if (!pid->is_number_unsigned() || !marker->is_string() || !port->is_number_unsigned()) {
    return std::nullopt;
  }
  // Taken as 64 bits so that the range check comes before the narrowing: a port of 65537 is
  // refused, where a direct cast would make it 1. Port 0 passes, pid 0 does not.
  auto pid_value = pid->get<std::uint64_t>();
  auto port_value = port->get<std::uint64_t>();
  if (pid_value == 0 || pid_value > std::numeric_limits<std::uint32_t>::max() ||
      port_value > std::numeric_limits<std::uint16_t>::max() ||
      marker->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  std::string program;
  if (auto name = json.find("program"); name != json.end()) {
    if (!name->is_string()) return std::nullopt;
    program = name->get<std::string>();
  }
  return ServerRecord{static_cast<std::uint32_t>(pid_value), marker->get<std::string>(),
                      static_cast<std::uint16_t>(port_value), std::move(program)};
}

std::optional<ServerRecord> read_server_record(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  // A missing file shows up as an error here. The parser checks the size again, as the file may
  // have grown before it was read.
  if (error || size > kLargestRecord) return std::nullopt;
  auto text = read_whole_file(file);
  if (!text) return std::nullopt;
  return parse_server_record(*text);
}

void remove_server_record(const std::filesystem::path& file, std::uint32_t pid) {
  auto record = read_server_record(file);
  if (!record || record->pid != pid) return;
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace zelvoro
