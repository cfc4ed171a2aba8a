#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/downloads/download_job.h"
#include "core/downloads/download_record.h"
#include "core/hub/hub_fetch.h"
#include "core/net/http_client.h"
#include "core/result.h"

namespace zelvoro {

struct DownloadQueueSettings {
  // Where downloads.json is kept; empty: nowhere (nothing resumes after a restart).
  std::filesystem::path state_file;
  // Folders a restored download may write into (the models folders); others are dropped.
  std::vector<std::filesystem::path> allowed_folders;
  std::size_t most_at_once = 2;
  // Progress events of one download come at most this often.
  std::chrono::milliseconds progress_interval{250};
  JobSettings job;
};

// The downloads of this run: a queue of which one or two run at a time, each on a thread of
// its own. Every change goes out as one "download-event" through `emit`; the downloads not
// finished are kept in the state file, so a download left by a quit or a crash goes on from
// its partial files at the next start. Thread-safe; the destructor stops the running
// downloads (their partial files stay) and waits for their threads.
class DownloadQueue {
 public:
  using Emit = std::function<void(const nlohmann::json& payload)>;
  using Access = std::function<HubAccess()>;

  DownloadQueue(std::shared_ptr<net::HttpClient> client, Access access, Emit emit,
                DownloadQueueSettings settings);
  ~DownloadQueue();
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // Takes up the downloads of the state file: interrupted and queued ones are queued again,
  // paused and failed ones are listed as they were.
  void restore();

  // Queues the download of `file` (any part of a split model stands for the whole) of
  // `repository` into `folder`; answers its id. The same file already waiting or running
  // answers that download's id.
  Result<std::string> add(const std::string& repository, const std::string& revision,
                          const std::string& file, const std::filesystem::path& folder);
  Status pause(const std::string& id);
  Status resume(const std::string& id);  // a paused or failed download
  Status cancel(const std::string& id);  // removes the partial files

  // Every download of this run, in the order they were added.
  std::vector<DownloadRecord> list() const;

  // Stops the running downloads (their partial files and records stay for the next start) and
  // waits for their threads; nothing starts after it.
  void shutdown();

 private:
  struct Entry {
    DownloadRecord record;
    std::atomic<bool> stop{false};
    bool cancel_requested = false;
    bool resume_requested = false;  // a resume that came while a pause was winding down
    bool running = false;
    std::chrono::steady_clock::time_point last_progress{};
  };

  std::shared_ptr<Entry> find(const std::string& id) const;
  void schedule();  // with mutex_ held
  void run(std::shared_ptr<Entry> entry);
  void emit_entry(const std::shared_ptr<Entry>& entry);  // with mutex_ held: copies, emits later
  void save_locked();                                    // with mutex_ held

  std::shared_ptr<net::HttpClient> client_;
  Access access_;
  Emit emit_;
  DownloadQueueSettings settings_;

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::list<std::thread> threads_;
  std::size_t running_ = 0;
  bool closing_ = false;
  std::vector<nlohmann::json> outbox_;  // events to emit once mutex_ is released

  std::mutex emit_mutex_;
  void flush_outbox(std::unique_lock<std::mutex>& lock);
};

}  // namespace zelvoro
