#include "core/server/readiness.h"

#include "core/events/event_names.h"

namespace zelvoro {

void lower_ascii_into(std::string_view text, std::string& lower) {
  lower.assign(text);
  for (char& character : lower) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
}

std::string lower_ascii(std::string_view text) {
  std::string lower;
  lower_ascii_into(text, lower);
  return lower;
}

namespace {

std::uint32_t signs_in(std::string_view line) {
  // Every line of the server passes here: the lower-case copy reuses one buffer per reader
  // thread instead of allocating a string per line.
  thread_local std::string lower;
  lower_ascii_into(line, lower);
  auto has = [&](std::string_view sign) { return lower.find(sign) != std::string::npos; };
  std::uint32_t bits = 0;
  if (has("model loaded")) bits |= kModelLoaded;
  if (has("listening on")) bits |= kListeningOn;
  if (has("slots are idle") || has("all slots")) bits |= kSlotsIdle;
  return bits;
}

}  // namespace

void check_ready_markers(std::string_view line, ReadinessFlags& flags, const AppContext& app,
                         const std::string& backend) {
  std::uint32_t bits = signs_in(line);
  if (bits == 0) return;

  std::uint32_t before = flags.load();
  std::uint32_t after;
  do {
    after = before | bits;
    // Newer servers print "listening on" once the model has loaded and mention idle slots
    // only at trace verbosity, so that order stands in for the third sign. Older ones say
    // "listening" before loading, but not "listening on", so they still need all three.
    if ((bits & kListeningOn) && (before & kModelLoaded)) after |= kSlotsIdle;
  } while (!flags.compare_exchange_weak(before, after));

  if (before != kReady && after == kReady) {
    app.emit(events::kBackend, backend);
    app.emit(events::kStatus, "running");
  }
}

}  // namespace zelvoro
