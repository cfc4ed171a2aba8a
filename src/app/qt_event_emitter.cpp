#include "app/qt_event_emitter.h"

#include <QMetaObject>

namespace zelvoro::app {

QtEventEmitter::QtEventEmitter(QObject* event_thread_object)
    : event_thread_object_(event_thread_object) {}

void QtEventEmitter::emit(std::string_view event, const nlohmann::json& payload) {
  // Replacing invalid UTF-8 keeps a stray byte from turning into a dropped event.
  std::string payload_json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::lock_guard lock(mutex_);
  if (event_thread_object_ == nullptr) return;
  pending_.push_back({std::string(event), std::move(payload_json)});
  if (delivery_scheduled_) return;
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
  pending_.clear();
}

void QtEventEmitter::listen(std::string event, NativeListener listener) {
  listeners_.emplace(std::move(event), std::move(listener));
}

void QtEventEmitter::set_page_sink(PageSink sink) { page_sink_ = std::move(sink); }

void QtEventEmitter::deliver_pending() {
  std::vector<Pending> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
    delivery_scheduled_ = false;
  }
  if (batch.empty()) return;

  std::string page_batch = "[";
  for (const auto& pending : batch) {
    auto [first, last] = listeners_.equal_range(pending.event);
    for (auto it = first; it != last; ++it) it->second(pending.payload_json);

    if (page_batch.size() > 1) page_batch += ',';
    page_batch += R"({"event":)";
    page_batch += nlohmann::json(pending.event).dump();
    page_batch += R"(,"payload":)";
    page_batch += pending.payload_json;
    page_batch += '}';
  }
  page_batch += ']';
  if (page_sink_) page_sink_(page_batch);
}

}  // namespace zelvoro::app
