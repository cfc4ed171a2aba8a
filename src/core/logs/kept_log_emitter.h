#pragma once

#include <memory>

#include "core/events/event_emitter.h"

namespace zelvoro {

class KeptLog;

// Sits in front of the emitter that carries events to the page, so that every `log-event` line
// reaches the kept log before anything downstream (batching, coalescing a flood) touches it. The
// start announcement opens a new session file.
class KeptLogEmitter final : public EventEmitter {
 public:
  KeptLogEmitter(std::shared_ptr<EventEmitter> next, std::shared_ptr<KeptLog> log);
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_log(std::string_view line) override;

 private:
  void keep(std::string_view line);

  std::shared_ptr<EventEmitter> next_;
  std::shared_ptr<KeptLog> log_;
};

}  // namespace zelvoro
