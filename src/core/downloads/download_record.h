#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvoro {

enum class DownloadState { queued, downloading, paused, verifying, done, failed, cancelled };

std::string_view download_state_name(DownloadState state);

// One file of a download (a split model has several).
struct DownloadPart {
  std::string path;       // in the repository
  std::string file_name;  // in the models folder; "<file_name>.part" while it downloads
  std::uint64_t size = 0;
  std::string sha256;     // the hub's; may be learnt during the download
  std::string validator;  // the file host's ETag of what the partial file holds
  bool verified = false;  // complete and its hash checked; waits for the other parts
};

// A download as the queue keeps it and as downloads.json stores it across runs.
struct DownloadRecord {
  std::string id;
  std::string repository;
  std::string revision = "main";
  std::string file;  // the (first) part's path in the repository, as asked for
  std::filesystem::path folder;
  std::vector<DownloadPart> parts;  // empty until the repository's file list has been read
  DownloadState state = DownloadState::queued;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string error;
};

// The page's view of a download: { id, repo, file, received, total, state, error? }.
template <class Json = nlohmann::json>
Json download_event_payload(const DownloadRecord& record) {
  Json payload = {{"id", record.id},       {"repo", record.repository},
                  {"file", record.file},   {"received", record.received},
                  {"total", record.total}, {"state", download_state_name(record.state)}};
  if (!record.error.empty()) payload["error"] = record.error;
  return payload;
}

// downloads.json: the records still to finish (queued, paused, failed or interrupted).
nlohmann::json records_to_json(const std::vector<DownloadRecord>& records);
// Reads what records_to_json wrote; anything malformed is left out (the file is ours, but a
// damaged one must not stop Zelvoro, nor lead a download outside the models folder).
std::vector<DownloadRecord> records_from_json(const nlohmann::json& value);

}  // namespace zelvoro
