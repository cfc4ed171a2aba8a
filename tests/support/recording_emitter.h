#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events/event_emitter.h"

namespace zelvoro::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  bool operator==(const RecordedEvent&) const = default;
};

// Keeps every event in the order it was emitted, from any thread, and lets a test wait for a
// condition on the whole record.
class RecordingEmitter : public EventEmitter {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), payload});
    }
    changed_.notify_all();
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Payloads of one event kind, as JSON values.
  std::vector<nlohmann::json> payloads(std::string_view name) const {
    std::vector<nlohmann::json> found;
    for (const auto& event : events()) {
      if (event.name == name) found.push_back(event.payload);
    }
    return found;
  }

  // The text payloads of "log-event", in order.
  std::vector<std::string> logs() const {
    std::vector<std::string> lines;
    for (const auto& payload : payloads("log-event")) lines.push_back(payload.get<std::string>());
    return lines;
  }

  // Waits until `done` holds for the record, or the timeout passes; says whether it held.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }

  // Waits for an event with that name and payload.
  bool wait_for(std::string_view name, const nlohmann::json& payload,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return wait_until(
        [&](const auto& events) {
          for (const auto& event : events) {
            if (event.name == name && event.payload == payload) return true;
          }
          return false;
        },
        timeout);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace zelvoro::testing
