#include "core/diagnosis/start_stage.h"

namespace zelvoro {

std::optional<StartStage> stage_in(std::string_view line) {
  auto has = [&](std::string_view part) { return line.find(part) != std::string_view::npos; };
  // The forms of 2025 and 2026 servers at their default verbosity: "load_model: loading model
  // '<path>'", "load_model: initializing, n_slots = 4, ..." (older: "initializing slots"), then
  // "model loaded" and "listening on http://...".
  if (has("listening on")) return StartStage::kListening;
  if (has("initializing, n_slots") || has("initializing slots") || has("model loaded")) {
    return StartStage::kInitializing;
  }
  if (has("loading model")) return StartStage::kLoadingModel;
  return std::nullopt;
}

std::string_view stage_name(StartStage stage) {
  switch (stage) {
    case StartStage::kLaunching:
      return "launching";
    case StartStage::kLoadingModel:
      return "loading-model";
    case StartStage::kInitializing:
      return "initializing";
    case StartStage::kListening:
      return "listening";
  }
  return "launching";
}

}  // namespace zelvoro
