#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/events/event_emitter.h"

namespace zelvoro::app {

// Carries events from any thread to the event thread. Events are queued under one lock, so
// each thread's events keep their order, and are delivered once per event-loop turn: native
// listeners get each payload's JSON text one by one, the page gets the whole turn's events in
// one batch (a busy server can log thousands of lines a second; one bridge call per line
// would drown the page).
class QtEventEmitter final : public EventEmitter,
                             public std::enable_shared_from_this<QtEventEmitter> {
 public:
  using NativeListener = std::function<void(const std::string& payload_json)>;
  using PageSink = std::function<void(const std::string& batch_json)>;

  // `event_thread_object` lives on the event thread and receives the delivery calls.
  explicit QtEventEmitter(QObject* event_thread_object);

  // From now on events are dropped: called before the event-thread object goes away, since
  // detached server threads may still emit while the program ends.
  void detach();

  void emit(std::string_view event, const nlohmann::json& payload) override;

  // Event thread only.
  void listen(std::string event, NativeListener listener);
  void set_page_sink(PageSink sink);

 private:
  struct Pending {
    std::string event;
    std::string payload_json;
  };

  void deliver_pending();

  std::mutex mutex_;
  std::vector<Pending> pending_;
  bool delivery_scheduled_ = false;
  QObject* event_thread_object_;  // guarded by mutex_

  // Touched on the event thread only.
  std::multimap<std::string, NativeListener> listeners_;
  PageSink page_sink_;
};

}  // namespace zelvoro::app
