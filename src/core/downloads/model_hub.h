#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app_context.h"
#include "core/downloads/download_queue.h"
#include "core/hub/gpu_probe.h"
#include "core/hub/hub_fetch.h"
#include "core/net/http_client.h"

namespace zelvoro {

struct ModelHubSettings {
  JobSettings job;
  std::size_t most_at_once = 2;
  std::chrono::milliseconds progress_interval{250};
};

// What the download page's commands share for the whole run: the HTTP client, the download
// queue (its events go out as "download-event"), the GPU probe, and the threads on which the
// commands that wait on the network run, off the window's thread.
class ModelHub {
 public:
  ModelHub(AppContext app, std::shared_ptr<net::HttpClient> client, ModelHubSettings settings = {});
  // Cancels the requests still running and stops the downloads (they go on at the next start).
  ~ModelHub();
  ModelHub(const ModelHub&) = delete;
  ModelHub& operator=(const ModelHub&) = delete;

  // Takes up the downloads the last run left (downloads.json in the user's data folder).
  void start();
  void shutdown();

  net::HttpClient& client() { return *client_; }
  DownloadQueue& downloads() { return *downloads_; }
  GpuProbe& gpu() { return gpu_; }
  const AppContext& app() const { return app_; }

  // The hub and token as the saved settings and the environment say now.
  HubAccess access() const;

  // Runs `work` on a thread of its own; `cancel` is raised when the hub shuts down (after that,
  // `work` runs at once on the caller's thread with `cancel` raised, so it still answers).
  void run_in_background(std::function<void(const std::atomic<bool>& cancel)> work);

 private:
  AppContext app_;
  std::shared_ptr<net::HttpClient> client_;
  std::unique_ptr<DownloadQueue> downloads_;
  GpuProbe gpu_;
  std::atomic<bool> closing_{false};
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex threads_mutex_;
  std::list<Task> tasks_;
};

}  // namespace zelvoro
