/*
 * Filters the event stream for five state events and keeps their payloads in one snapshot under a
 * lock, then hands every event on. The snapshot is updated before the next emitter runs, so
 * whoever reacts to an event already finds it there. Payloads of the wrong type are still passed
 * on.
 */
#include "core/discovery/status_recorder.h"

#include <algorithm>
#include <array>

#include "core/events/event_names.h"

namespace zelvoro {
namespace {

constexpr std::array<std::string_view, 5> kStatusTexts = {"starting", "running", "stopping",
                                                          "stopped", "error"};

}  // namespace

void StatusRecorder::emit(std::string_view event, const nlohmann::json& payload) {
  // Log lines, by far the most frequent events, pass after five comparisons and no lock.
  if (event == events::kStatus || event == events::kHost || event == events::kPort ||
      event == events::kModelName || event == events::kProjector) {
    record(event, payload);
  }
  // The lock is already released here, so a slow receiver never holds up snapshot().
  if (next_) next_->emit(event, payload);
}

StatusRecorder::Snapshot StatusRecorder::snapshot() const {
  std::lock_guard lock(lock_);
  return last_;
}

void StatusRecorder::record(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(lock_);
  if (event == events::kStatus) {
    if (!payload.is_string()) return;
    const auto& text = payload.get_ref<const std::string&>();
    // An unknown status text leaves the whole snapshot as it was.
    if (std::find(kStatusTexts.begin(), kStatusTexts.end(), text) == kStatusTexts.end()) return;
    last_.status = text;
    // A new start or an ended server: the last launch's address and model no longer hold.
    if (text == "starting" || text == "stopped" || text == "error") {
      last_.host.reset();
      last_.port.reset();
      last_.model.reset();
      last_.projector.reset();
    }
  } else if (event == events::kHost && payload.is_string()) {
    last_.host = payload.get<std::string>();
  } else if (event == events::kPort && payload.is_number_unsigned() &&
             payload.get<std::uint64_t>() <= 65535) {
    // The range check above keeps this cast exact: 65535 fits, 65536 is ignored.
    last_.port = static_cast<std::uint16_t>(payload.get<std::uint64_t>());
  } else if (event == events::kModelName && payload.is_string()) {
    last_.model = payload.get<std::string>();
  } else if (event == events::kProjector) {
    // Unlike the other fields, a payload that is no text clears this one: the model has no
    // projector.
    last_.projector =
        payload.is_string() ? std::optional(payload.get<std::string>()) : std::nullopt;
  }
}

}  // namespace zelvoro
