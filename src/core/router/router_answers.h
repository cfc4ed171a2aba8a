#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zelvoro {

// What the router says about one of its models, from its model list or from one of its
// events. The router's answers are outside input: anything that is not what the router
// writes is left out rather than trusted.
struct RouterModelStatus {
  std::string name;
  // "unloaded", "loading", "loaded", "sleeping", ... as the router says it.
  std::string status;
  // With "unloaded": how its last server ended; not zero after a crash.
  std::optional<std::int64_t> exit_code;
  // While loading: how far, from 0 to 1 over all the load's stages.
  std::optional<double> progress;
  // Once loaded, as its server reported: the context of each slot it chose, and the bytes of
  // the model it holds on GPU devices (0: all on the CPU).
  std::optional<std::int64_t> context_per_slot = std::nullopt;
  std::optional<std::uint64_t> gpu_model_bytes = std::nullopt;

  bool failed() const { return status == "unloaded" && exit_code && *exit_code != 0; }
};

// The answer of GET /models: each entry with an "id" and a "status" object. Entries that are
// not such (or whose texts are not valid UTF-8) are skipped; anything but such a list is an
// error.
Result<std::vector<RouterModelStatus>> parse_models_answer(std::string_view body);

// The data of one event of GET /models/sse: `{"model": ..., "event": ..., "data": {...}}`.
// Only events about a model's state ("model_status", "status_change") give a status.
std::optional<RouterModelStatus> parse_model_event(std::string_view data);

// How far a load is, from the router's `{"stages": [...], "current": ..., "value": 0..1}`:
// the stages before the current one count whole. Nothing for anything else.
std::optional<double> load_fraction(const nlohmann::json& progress);

// The message of a router's error answer (`{"error": {"message": ...}}`), or the body itself
// cut short when it is not one.
std::string router_error_text(std::string_view body);

}  // namespace zelvoro
