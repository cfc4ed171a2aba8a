/*
 * Judges whether a model file fits the machine's memory and picks the choice to suggest.
 * judge_fit() tries the free GPU memory first and the available RAM second. recommended_choice()
 * takes such verdicts, matched to the choices by index, so both lists must be in the same order.
 */
#include "core/hub/fit_verdict.h"

#include "core/hub/quantization_name.h"
#include "core/models/memory_estimate.h"

namespace zelvoro {

FitVerdict judge_fit(std::uint64_t size, const std::optional<ModelInfo>& facts,
                     const MachineMemory& machine) {
  FitVerdict verdict;
  verdict.needed = size;
  if (facts) {
    // The facts may come from another file of the repository, so a copy gets the size of the file
    // being judged.
    ModelInfo model = *facts;
    model.problem.clear();
    model.file_size = size;
    // Without an estimate, `needed` stays the file's size and the context stays 0, meaning not
    // known.
    if (auto estimate = estimate_memory(model, machine.context_size)) {
      verdict.needed = estimate->total;
      verdict.context_tokens = estimate->context_tokens;
      verdict.cache_known = estimate->kv_cache.has_value();
    }
  } else {
    verdict.context_tokens = machine.context_size;
  }
  if (machine.gpu_backend && machine.gpu_free && verdict.needed <= *machine.gpu_free) {
    verdict.fit = Fit::gpu;
  } else if (verdict.needed <= machine.ram_available) {
    verdict.fit = Fit::ram;
  } else {
    verdict.fit = Fit::too_large;
  }
  return verdict;
}

std::optional<std::size_t> recommended_choice(const std::vector<ModelChoice>& choices,
                                              const std::vector<FitVerdict>& verdicts) {
  auto best_of = [&](Fit wanted, bool floats) -> std::optional<std::size_t> {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < choices.size() && i < verdicts.size(); ++i) {
      const auto& choice = choices[i];
      if (choice.projector || !choice.problem.empty() || verdicts[i].fit != wanted) continue;
      if (is_float_type(choice.quantization) != floats) continue;
      // The largest; of two as large, the one in fewer parts (a whole file over its split copy).
      if (!best || choice.size > choices[*best].size ||
          (choice.size == choices[*best].size &&
           choice.parts.size() < choices[*best].parts.size())) {
        best = i;
      }
    }
    return best;
  };
  // Float files come last as a group, so a quantised file that fits only in RAM wins over a float
  // file that fits on the GPU.
  for (bool floats : {false, true}) {
    for (Fit fit : {Fit::gpu, Fit::ram}) {
      if (auto best = best_of(fit, floats)) return best;
    }
  }
  return std::nullopt;
}

}  // namespace zelvoro
