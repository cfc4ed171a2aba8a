#include "app/qt_event_emitter.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>

#include "core/platform/memory.h"

namespace zelvoro::app {
namespace {

// A page that never says it has handled a batch (still loading, reloaded, stuck) is sent the
// next one after this long anyway: each batch is bounded, so this cannot flood it.
constexpr std::chrono::milliseconds kPageAnswerTimeout{1000};

// While a flood is on (the last batch had more lines than the page keeps), the page gets a
// batch of lines at most this often: each such batch replaces the whole log view, and nobody
// reads ten screens of log a second. Any other event goes out at once.
constexpr std::chrono::milliseconds kFloodBatchInterval{100};

}  // namespace

QtEventEmitter::QtEventEmitter(QObject* event_thread_object)
    : event_thread_object_(event_thread_object) {}

void QtEventEmitter::emit(std::string_view event, const nlohmann::json& payload) {
  // A line sent the plain way (an emitter in between that only knows emit) is still a line.
  if (event == events::kLog && payload.is_string()) {
    emit_log(payload.get_ref<const std::string&>());
    return;
  }
  // Replacing invalid UTF-8 keeps a stray byte from turning into a dropped event.
  std::string payload_json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::lock_guard lock(mutex_);
  if (event_thread_object_ == nullptr) return;
  if (listened_.contains(event)) native_pending_.push_back({std::string(event), payload_json});
  page_queue_.push(event, std::move(payload_json));
  schedule_delivery_locked(/*lines_only=*/false);
}

void QtEventEmitter::emit_log(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (event_thread_object_ == nullptr) return;
  if (listened_.contains(events::kLog)) {
    native_pending_.push_back(
        {std::string(events::kLog),
         nlohmann::json(std::string(line))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  }
  page_queue_.push_log(line);
  schedule_delivery_locked(/*lines_only=*/true);
}

void QtEventEmitter::schedule_delivery_locked(bool lines_only) {
  if (delivery_scheduled_) return;
  // Lines wait while the page is busy or for the next flood batch; then only native listeners
  // need the event thread. Any other event (a status, a crash) goes to the page at once.
  bool page_waits = lines_only && (page_busy_ || flood_wait_scheduled_);
  if (page_waits && native_pending_.empty()) return;
  delivery_scheduled_ = true;
  std::weak_ptr<QtEventEmitter> self = weak_from_this();
  QMetaObject::invokeMethod(
      event_thread_object_,
      [self] {
        if (auto emitter = self.lock()) emitter->deliver_pending();
      },
      Qt::QueuedConnection);
}

void QtEventEmitter::detach() {
  std::lock_guard lock(mutex_);
  event_thread_object_ = nullptr;
  native_pending_.clear();
  page_queue_ = PageEventQueue();
}

void QtEventEmitter::listen(std::string event, NativeListener listener) {
  {
    std::lock_guard lock(mutex_);
    listened_.insert(event);
  }
  listeners_.emplace(std::move(event), std::move(listener));
}

void QtEventEmitter::set_page_sink(PageSink sink) { page_sink_ = std::move(sink); }

void QtEventEmitter::page_handled_batch() {
  bool deliver_now;
  bool flood_over = false;
  {
    std::lock_guard lock(mutex_);
    page_busy_ = false;
    deliver_now = !delivery_scheduled_ && !page_queue_.empty();
    if (page_queue_.empty() && flooded_) {
      flooded_ = false;
      flood_over = true;
    }
  }
  if (deliver_now) deliver_pending();
  // The page has drawn the last of a flood: the memory its batches took goes back.
  if (flood_over) platform::return_freed_memory();
}

void QtEventEmitter::deliver_pending() {
  std::vector<Pending> native;
  std::string page_batch;
  std::uint64_t batch_number = 0;
  std::chrono::milliseconds flood_wait{0};
  QObject* timer_owner = nullptr;
  {
    std::lock_guard lock(mutex_);
    delivery_scheduled_ = false;
    native.swap(native_pending_);
    timer_owner = event_thread_object_;
    // A batch with an event other than lines does not wait for the page to draw the last
    // one: "运行中" shows as soon as the server is ready. Such events come a few per start, so
    // the page still gets no more than a frame's work.
    bool page_takes = !page_busy_ || page_queue_.holds_other_events();
    if (page_takes && !page_queue_.empty() && page_sink_ && timer_owner != nullptr) {
      auto now = std::chrono::steady_clock::now();
      if (flooding_ && now < next_flood_batch_ && !page_queue_.holds_other_events()) {
        if (!flood_wait_scheduled_) {
          flood_wait_scheduled_ = true;
          flood_wait = std::chrono::ceil<std::chrono::milliseconds>(next_flood_batch_ - now);
        }
      } else {
        flooding_ = page_queue_.waiting_lines() > kPageLogLines;
        flooded_ = flooded_ || flooding_;
        next_flood_batch_ = now + kFloodBatchInterval;
        page_batch = page_queue_.take_batch();
        page_busy_ = true;
        batch_number = ++batches_sent_;
      }
    }
  }

  std::weak_ptr<QtEventEmitter> self = weak_from_this();
  if (flood_wait.count() > 0) {
    QTimer::singleShot(flood_wait, timer_owner, [self] {
      auto emitter = self.lock();
      if (!emitter) return;
      {
        std::lock_guard lock(emitter->mutex_);
        emitter->flood_wait_scheduled_ = false;
      }
      emitter->deliver_pending();
    });
  }
  // The page first: "running" should reach the window before the tray redraws its menu.
  if (!page_batch.empty()) {
    page_sink_(page_batch);
    QTimer::singleShot(kPageAnswerTimeout, timer_owner, [self, batch_number] {
      auto emitter = self.lock();
      if (!emitter) return;
      bool unanswered;
      {
        std::lock_guard lock(emitter->mutex_);
        unanswered = emitter->page_busy_ && emitter->batches_sent_ == batch_number;
      }
      if (unanswered) emitter->page_handled_batch();
    });
  }
  for (const auto& pending : native) {
    auto [first, last] = listeners_.equal_range(pending.event);
    for (auto it = first; it != last; ++it) it->second(pending.payload_json);
  }
}

}  // namespace zelvoro::app
