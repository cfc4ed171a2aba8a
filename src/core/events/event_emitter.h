#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/events/event_names.h"

namespace zelvoro {

// The one way core code talks to the page and to native listeners. May be called from any
// thread; each thread's events arrive in the order it emitted them. Emitting never fails for
// the caller: an event that cannot be delivered is dropped.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // "log-event" with `line` as its text. A server can write a million lines a minute and each
  // comes through here, so an emitter may take the text as it is instead of as JSON; the
  // default is the plain event.
  virtual void emit_log(std::string_view line) { emit(events::kLog, std::string(line)); }
};

}  // namespace zelvoro
