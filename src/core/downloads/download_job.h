#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/downloads/download_record.h"
#include "core/downloads/file_transfer.h"
#include "core/hub/hub_fetch.h"
#include "core/net/http_client.h"

namespace zelvoro {

struct JobSettings {
  RetryPolicy retry;
  // Free space a download leaves on its disk beyond its own size: this share of the size, and
  // at least the floor.
  std::uint64_t space_margin_floor = 64ull << 20;
  unsigned space_margin_percent = 5;
};

// How a job talks back to its queue, from the job's thread.
struct JobEvents {
  // The record changed in a way worth keeping (parts planned, a validator, a part verified).
  std::function<void(const DownloadRecord&)> changed;
  // Bytes so far (of all parts), often; the queue thins it out.
  std::function<void(std::uint64_t received)> progress;
  std::function<void(DownloadState)> state;
};

enum class JobEnd { done, stopped, failed };

struct JobOutcome {
  JobEnd end = JobEnd::failed;
  std::string error;
};

// The margin kept free beside a download of `bytes`.
std::uint64_t space_margin(const JobSettings& settings, std::uint64_t bytes);

// The partial file of a part: "<file_name>.part" in the record's folder.
std::filesystem::path part_file_of(const DownloadRecord& record, const DownloadPart& part);

// Runs a download from where it stands: reads the repository's file list when the parts are
// not known yet, checks the free space, fetches and verifies every part not verified yet, and
// renames them all into place once every one is verified (so no part of a split model is ever
// listed before the whole model is there). `stop` ends it as stopped with the partial files
// kept.
JobOutcome run_download(net::HttpClient& client, const HubAccess& access, DownloadRecord& record,
                        const JobSettings& settings, const std::atomic<bool>& stop,
                        const JobEvents& events);

// Removes the partial files of a download (a cancel).
void remove_partial_files(const DownloadRecord& record);

}  // namespace zelvoro
