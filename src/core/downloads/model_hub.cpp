/*
 * Ties the download queue to the application: it supplies the queue's settings, hub access and
 * event output, and runs other hub work on background threads. start takes up stored downloads,
 * and shutdown ends the queue first and then the background tasks. closing_ is both the mark that
 * no new thread may start and the cancel flag handed to each task.
 */
#include "core/downloads/model_hub.h"

#include "core/config/config_file.h"
#include "core/events/event_names.h"
#include "core/hub/hub_settings.h"
#include "core/paths/app_paths.h"

namespace zelvoro {
namespace {

DownloadQueueSettings queue_settings(const AppContext& app, const ModelHubSettings& settings) {
  DownloadQueueSettings queue;
  queue.most_at_once = settings.most_at_once;
  queue.progress_interval = settings.progress_interval;
  queue.job = settings.job;
  // Without the paths the state file stays empty and no folder is allowed.
  if (auto paths = app_paths(app)) {
    queue.state_file = paths->data_dir / "downloads.json";
    queue.allowed_folders = paths->model_dirs;
  }
  return queue;
}

}  // namespace

ModelHub::ModelHub(AppContext app, std::shared_ptr<net::HttpClient> client,
                   ModelHubSettings settings)
    : app_(std::move(app)), client_(std::move(client)) {
  AppContext events = app_;
  // The access callback uses this object, so the queue's threads must have ended before it is
  // destroyed; the destructor's shutdown sees to that.
  downloads_ = std::make_unique<DownloadQueue>(
      client_, [this] { return access(); },
      [events](const nlohmann::json& payload) { events.emit(events::kDownload, payload); },
      queue_settings(app_, settings));
}

ModelHub::~ModelHub() { shutdown(); }

void ModelHub::start() { downloads_->restore(); }

void ModelHub::shutdown() {
  // Set before tasks_ is emptied under the lock, so a task is either in the swapped list or finds
  // the flag raised.
  closing_ = true;
  downloads_->shutdown();
  std::list<Task> tasks;
  {
    std::lock_guard lock(threads_mutex_);
    tasks.swap(tasks_);
  }
  // Joined without the lock, since a task may itself be waiting for it in run_in_background. A
  // second shutdown finds the list empty.
  for (auto& task : tasks) task.thread.join();
}

HubAccess ModelHub::access() const {
  return hub_access(load_config(config_file_location(app_)), app_.environment);
}

void ModelHub::run_in_background(std::function<void(const std::atomic<bool>& cancel)> work) {
  std::unique_lock lock(threads_mutex_);
  if (closing_) {
    // Runs on the caller's thread with cancel already raised, unlocked so that the work may call
    // back in.
    lock.unlock();
    work(closing_);
    return;
  }
  // Threads that have ended are joined here, so a long run does not collect them.
  for (auto task = tasks_.begin(); task != tasks_.end();) {
    if (task->ended->load()) {
      task->thread.join();
      task = tasks_.erase(task);
    } else {
      ++task;
    }
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::thread([this, ended, work = std::move(work)] {
                          work(closing_);
                          *ended = true;
                        }),
                        ended});
}

}  // namespace zelvoro
