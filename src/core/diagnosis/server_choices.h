#pragma once

#include <optional>
#include <string_view>

namespace zelvoro {

// What the server chose by itself at its start, as its lines tell it (the context is the
// fit's choice where the user left it to the server). The layers it put on the GPU are not
// among them: at its default verbosity the server does not say.
struct ServerChoices {
  std::optional<int> slots;
  std::optional<int> context_per_slot;
  bool operator==(const ServerChoices&) const = default;
};

// Adds what `line` tells ("load_model: initializing, n_slots = 4, n_ctx_slot = 4096, ...").
void read_choice_line(std::string_view line, ServerChoices& choices);

}  // namespace zelvoro
