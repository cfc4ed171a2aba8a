#pragma once

#include <optional>
#include <string_view>

namespace zelvoro {

// Where a start stands, as the server's own lines tell it. Ordered: a start only moves on.
enum class StartStage { kLaunching, kLoadingModel, kInitializing, kListening };

// The stage that `line` (one line of the server's output) says the server has reached.
std::optional<StartStage> stage_in(std::string_view line);

// The "start-stage-event" payload of a stage.
std::string_view stage_name(StartStage stage);

}  // namespace zelvoro
