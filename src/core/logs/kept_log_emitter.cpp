/*
 * Takes log lines from both emit paths and queues them in the kept log before passing the event
 * on. Either pointer may be null, which turns off just that half.
 */
#include "core/logs/kept_log_emitter.h"

#include "core/events/event_names.h"
#include "core/logs/kept_log.h"
#include "core/server/start_task.h"

namespace zelvoro {

KeptLogEmitter::KeptLogEmitter(std::shared_ptr<EventEmitter> next, std::shared_ptr<KeptLog> log)
    : next_(std::move(next)), log_(std::move(log)) {}

void KeptLogEmitter::emit(std::string_view event, const nlohmann::json& payload) {
  if (event == events::kLog && payload.is_string()) keep(payload.get_ref<const std::string&>());
  if (next_) next_->emit(event, payload);
}

// The server's lines come this way: as text, never built into JSON here.
void KeptLogEmitter::emit_log(std::string_view line) {
  keep(line);
  if (next_) next_->emit_log(line);
}

void KeptLogEmitter::keep(std::string_view line) {
  if (!log_) return;
  // The session begins before the append, so the announcement lands in the new file.
  if (line == kStartAnnouncement) log_->begin_session();
  log_->append(line);
}

}  // namespace zelvoro
