#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_context.h"

namespace zelvoro {

// The readiness signs one launch has shown, shared by its two readers. Bits are only ever
// added; 7 means ready.
struct ReadinessFlags {
  explicit ReadinessFlags(std::uint32_t initial = 0) : bits(initial) {}
  std::atomic<std::uint32_t> bits;
  // Says that the launch is ready, with its back end. Set before the readers start. The
  // supervisor goes through its record here, so that a server being stopped is not announced;
  // without it "backend-event" and "running" are emitted directly.
  std::function<void(const std::string& backend)> announce;
};

inline constexpr std::uint32_t kModelLoaded = 1;
inline constexpr std::uint32_t kListeningOn = 2;
inline constexpr std::uint32_t kSlotsIdle = 4;
inline constexpr std::uint32_t kReady = kModelLoaded | kListeningOn | kSlotsIdle;

// Adds the signs found in `line` (case-insensitive) to `flags`. The update that completes them
// announces readiness (by default "backend-event" with `backend` and then "status-event"
// "running"); it happens exactly once per launch, whichever reader gets there.
void check_ready_markers(std::string_view line, ReadinessFlags& flags, const AppContext& app,
                         const std::string& backend);

// ASCII lower case; the signs and keywords looked for are all ASCII.
std::string lower_ascii(std::string_view text);

}  // namespace zelvoro
