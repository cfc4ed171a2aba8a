#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/events/event_emitter.h"

namespace zelvoro {

// Passes every event on unchanged and remembers what the supervisor last said about its
// server: the status text, and the address and model its running launch announced. Other
// threads (the WebUI's discovery answer) read that back at any time. What the page shows and
// what they read come from the same events.
class StatusRecorder : public EventEmitter {
 public:
  struct Snapshot {
    std::string status = "stopped";
    // From the launch that is under way or running; empty before it announces them and once
    // the server has ended.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> model;
    // The file name of the vision projector given with the model; empty when it has none or
    // the launch has not said yet.
    std::optional<std::string> projector;
  };

  explicit StatusRecorder(std::shared_ptr<EventEmitter> next) : next_(std::move(next)) {}

  void emit(std::string_view event, const nlohmann::json& payload) override;
  // Log lines say nothing about the server's state: they go on by the fast way untouched.
  void emit_log(std::string_view line) override { next_->emit_log(line); }
  Snapshot snapshot() const;

 private:
  void record(std::string_view event, const nlohmann::json& payload);

  std::shared_ptr<EventEmitter> next_;
  mutable std::mutex lock_;
  Snapshot last_;
};

}  // namespace zelvoro
