#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvoro {

// The one way core code talks to the page and to native listeners. May be called from any
// thread; each thread's events arrive in the order it emitted them. Emitting never fails for
// the caller: an event that cannot be delivered is dropped.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace zelvoro
