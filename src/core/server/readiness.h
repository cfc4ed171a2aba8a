#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_context.h"

namespace zelvoro {

// The readiness signs one launch has shown, shared by its two readers. Bits are only ever
// added; 7 means ready.
using ReadinessFlags = std::atomic<std::uint32_t>;

inline constexpr std::uint32_t kModelLoaded = 1;
inline constexpr std::uint32_t kListeningOn = 2;
inline constexpr std::uint32_t kSlotsIdle = 4;
inline constexpr std::uint32_t kReady = kModelLoaded | kListeningOn | kSlotsIdle;

// Adds the signs found in `line` (case-insensitive) to `flags`. The update that completes them
// emits "backend-event" with `backend` and then "status-event" "running"; it happens exactly
// once per launch, whichever reader gets there.
void check_ready_markers(std::string_view line, ReadinessFlags& flags, const AppContext& app,
                         const std::string& backend);

// ASCII lower case; the signs and keywords looked for are all ASCII.
std::string lower_ascii(std::string_view text);

}  // namespace zelvoro
