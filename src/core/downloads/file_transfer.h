#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/hub/hub_fetch.h"
#include "core/net/http_client.h"

namespace zelvoro {

// One file of a download, fetched into its partial file "<name>.part" and verified there; the
// caller renames it into place (all parts of a split model together).
struct TransferTarget {
  std::string repository;  // for messages about access
  std::string url;         // the file's resolve address on the hub
  std::filesystem::path part_file;
  std::uint64_t size = 0;
  // The hub's SHA-256 of the content; when empty, the hub's redirect names it
  // (X-Linked-Etag), and without either the file is refused.
  std::string sha256;
  // The file host's validator (its strong ETag) of the bytes already in the partial file: sent
  // as If-Range, so a file that changed since starts over instead of being patched. Updated as
  // answers arrive.
  std::string validator;
};

struct RetryPolicy {
  // Attempts in a row that bring no byte; one that brings bytes starts the count again.
  int attempts = 8;
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds longest_delay{30000};
  std::chrono::milliseconds stall{30000};
};

struct TransferEvents {
  // The bytes in the partial file so far (called often; the caller thins it out).
  std::function<void(std::uint64_t)> progress;
  // Hashing what an earlier run left in the partial file, or the end's check.
  std::function<void()> verifying;
  // A new validator, or the hash learnt from the hub, worth keeping for a later resume.
  std::function<void()> state_changed;
};

enum class TransferEnd { verified, stopped, failed };

struct TransferOutcome {
  TransferEnd end = TransferEnd::failed;
  std::string error;  // a sentence for the user when failed
  bool disk_full = false;
};

// Fetches the file into its partial file, resuming what is there: the partial file is hashed
// once, the rest asked for with Range (and If-Range), and the new bytes hashed as they are
// written. Connections that drop or stall are tried again with growing pauses; a full disk,
// an answer that refuses access, a file of the wrong size or a wrong hash end it. `stop` ends
// it as stopped (pause or cancel), keeping the partial file. A wrong hash removes the partial
// file.
TransferOutcome transfer_file(net::HttpClient& client, const HubAccess& access,
                              TransferTarget& target, const RetryPolicy& policy,
                              const std::atomic<bool>& stop, const TransferEvents& events);

}  // namespace zelvoro
