#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/events/event_emitter.h"
#include "core/events/page_event_queue.h"

namespace zelvoro::app {

// Carries events from any thread to the event thread, in order. Native listeners get each
// payload's JSON text one by one, once per event-loop turn. The page gets batches, and the
// next batch of lines only once it has handled the last (page_handled_batch); other events,
// rare by nature, go at once, with the lines that came before them. A busy server can log
// far more lines than a page can draw, so while the page is busy its lines wait in a
// PageEventQueue, which keeps only the lines the page could still show and counts the rest.
// However fast lines come, the page is handed at most one bounded batch per frame (during a
// flood, one every 100 ms) and the memory in between stays bounded.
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
  void emit_log(std::string_view line) override;

  // Event thread only.
  void listen(std::string event, NativeListener listener);
  void set_page_sink(PageSink sink);
  // The page has handled the batch it was last sent (or has just connected) and takes the next.
  void page_handled_batch();

 private:
  struct Pending {
    std::string event;
    std::string payload_json;
  };

  void schedule_delivery_locked(bool lines_only);
  void deliver_pending();

  std::mutex mutex_;
  std::vector<Pending> native_pending_;
  PageEventQueue page_queue_;
  std::set<std::string, std::less<>> listened_;  // events with a native listener
  bool delivery_scheduled_ = false;
  bool page_busy_ = false;  // a batch is with the page, not yet handled
  std::uint64_t batches_sent_ = 0;
  bool flooding_ = false;  // the last batch had more lines than the page keeps
  bool flood_wait_scheduled_ = false;
  bool flooded_ = false;  // a flood went out since the memory it took was last given back
  std::chrono::steady_clock::time_point next_flood_batch_;
  QObject* event_thread_object_;  // guarded by mutex_

  // Touched on the event thread only.
  std::multimap<std::string, NativeListener> listeners_;
  PageSink page_sink_;
};

}  // namespace zelvoro::app
