#include "core/logs/kept_log_emitter.h"

#include "core/events/event_names.h"
#include "core/logs/kept_log.h"
#include "core/server/start_task.h"

namespace zelvoro {

KeptLogEmitter::KeptLogEmitter(std::shared_ptr<EventEmitter> next, std::shared_ptr<KeptLog> log)
    : next_(std::move(next)), log_(std::move(log)) {}

void KeptLogEmitter::emit(std::string_view event, const nlohmann::json& payload) {
  if (log_ && event == events::kLog && payload.is_string()) {
    const auto& line = payload.get_ref<const std::string&>();
    if (line == kStartAnnouncement) log_->begin_session();
    log_->append(line);
  }
  if (next_) next_->emit(event, payload);
}

}  // namespace zelvoro
