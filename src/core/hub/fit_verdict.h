#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/hub/model_choices.h"
#include "core/models/model_info.h"

namespace zelvoro {

// What this machine offers a model, as far as it is known.
struct MachineMemory {
  std::uint64_t ram_available = 0;
  std::uint64_t ram_total = 0;
  // Free memory of the GPU devices together; nothing where it is not known (the server could
  // not be asked) and 0 with no device. Only used when the configured back end is the GPU one.
  std::optional<std::uint64_t> gpu_free;
  bool gpu_backend = true;         // the configured back end tries the GPU
  std::uint64_t context_size = 0;  // the configured context size; 0: the trained length
};

enum class Fit { gpu, ram, too_large };

struct FitVerdict {
  Fit fit = Fit::too_large;
  std::uint64_t needed = 0;          // the settings' estimate: weights plus key/value cache
  std::uint64_t context_tokens = 0;  // the context the estimate is for (0: not known)
  bool cache_known = false;          // false: the estimate is the weights alone
};

// The verdict for a file of `size` bytes of the model `facts` describes (the header's facts,
// read from one of the repository's files; nothing when no header could be read, and then the
// estimate is the file's size alone).
FitVerdict judge_fit(std::uint64_t size, const std::optional<ModelInfo>& facts,
                     const MachineMemory& machine);

// The choice to recommend: among the models that can be downloaded, the largest (the best
// quantisation) that fits on the GPU, else the largest that fits in RAM. Unquantised float
// files are recommended only when no quantised file fits. Nothing when nothing fits.
std::optional<std::size_t> recommended_choice(const std::vector<ModelChoice>& choices,
                                              const std::vector<FitVerdict>& verdicts);

}  // namespace zelvoro
