/*
 * Takes the slot count and the context per slot from the server's initializing line; they are
 * stored together or, if either is missing, the earlier choices stay.
 */
#include "core/diagnosis/server_choices.h"

#include <charconv>

namespace zelvoro {
namespace {

// The number after "<name> = " in `line`, when it is one.
std::optional<int> number_after(std::string_view line, std::string_view name) {
  auto at = line.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + name.size());
  int value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // from_chars stops at the first character that is no digit, so "4, n_ctx_slot" gives 4; zero or
  // less counts as no number.
  if (error != std::errc() || end == rest.data() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

void read_choice_line(std::string_view line, ServerChoices& choices) {
  if (line.find("initializing, n_slots = ") == std::string_view::npos) return;
  auto slots = number_after(line, "n_slots = ");
  auto context = number_after(line, "n_ctx_slot = ");
  if (slots && context) {
    choices.slots = slots;
    choices.context_per_slot = context;
  }
}

}  // namespace zelvoro
