#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/platform/process.h"

namespace zelvoro::testing {

// Ends a process the test reads from once `limit` has passed, unless the test is over first:
// a read that waits for a line that never comes then sees the end of the stream and fails,
// instead of waiting for ever.
class ProcessDeadline {
 public:
  ProcessDeadline(platform::ProcessRef process, std::chrono::milliseconds limit)
      : watcher_([this, process = std::move(process), limit] {
          std::unique_lock lock(mutex_);
          if (!over_.wait_for(lock, limit, [this] { return done_; })) {
            platform::force_process_end(process);
          }
        }) {}
  ~ProcessDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    over_.notify_all();
    watcher_.join();
  }
  ProcessDeadline(const ProcessDeadline&) = delete;
  ProcessDeadline& operator=(const ProcessDeadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable over_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace zelvoro::testing
