/*
 * Checks how the memory a model needs is worked out and matched against the GPU and then RAM, and
 * how one file is recommended from a list. The helpers build small inputs in which only the values
 * under test matter. For the recommendation, the verdict at an index belongs to the choice at the
 * same index, and the answer is such an index or nothing.
 */
#include "core/hub/fit_verdict.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

ModelInfo facts(std::uint64_t kv_per_token, std::uint64_t trained = 8192) {
  ModelInfo info;
  info.architecture = "llama";
  info.context_length = trained;
  info.kv_cache_bytes_per_token = kv_per_token;
  return info;
}

MachineMemory machine(std::uint64_t ram, std::optional<std::uint64_t> gpu,
                      std::uint64_t context = 4096, bool gpu_backend = true) {
  MachineMemory memory;
  memory.ram_available = ram;
  // The total is twice what is available, so a verdict taken from the total would differ: 20 GiB
  // would pass against 32 but must fail against 16.
  memory.ram_total = ram * 2;
  memory.gpu_free = gpu;
  memory.gpu_backend = gpu_backend;
  memory.context_size = context;
  return memory;
}

// The second case needs 3072 + 600 + 512 = 4184 MiB, over the GPU's 4096, although the weights
// alone, 3672 MiB, would fit there.
TEST(FitVerdictTest, WeightsPlusCacheAgainstGpuThenRam) {
  // 128 KiB per token at 4096 tokens: 512 MiB of cache.
  const auto model = facts(128 * 1024);
  auto on_gpu = judge_fit(3 * kGiB, model, machine(16 * kGiB, 4 * kGiB));
  EXPECT_EQ(on_gpu.fit, Fit::gpu);
  EXPECT_EQ(on_gpu.needed, 3 * kGiB + 512 * (1ull << 20));
  EXPECT_EQ(on_gpu.context_tokens, 4096u);
  EXPECT_TRUE(on_gpu.cache_known);

  // The cache tips it over the GPU's free memory.
  EXPECT_EQ(judge_fit(3 * kGiB + 600 * (1ull << 20), model, machine(16 * kGiB, 4 * kGiB)).fit,
            Fit::ram);
  EXPECT_EQ(judge_fit(20 * kGiB, model, machine(16 * kGiB, 4 * kGiB)).fit, Fit::too_large);
  // Unknown GPU memory, no device, or the CPU back end: only RAM counts.
  EXPECT_EQ(judge_fit(1 * kGiB, model, machine(16 * kGiB, std::nullopt)).fit, Fit::ram);
  EXPECT_EQ(judge_fit(1 * kGiB, model, machine(16 * kGiB, 0)).fit, Fit::ram);
  // The 8 GiB of GPU memory would hold these 1.5 GiB, so only the back end flag moves the verdict
  // to RAM.
  EXPECT_EQ(judge_fit(1 * kGiB, model, machine(16 * kGiB, 8 * kGiB, 4096, false)).fit, Fit::ram);
}

TEST(FitVerdictTest, ContextZeroMeansTheTrainedLength) {
  auto verdict = judge_fit(kGiB, facts(1024, 32768), machine(64 * kGiB, std::nullopt, 0));
  EXPECT_EQ(verdict.context_tokens, 32768u);
  // 32768 tokens at 1024 bytes add 32 MiB to the file size.
  EXPECT_EQ(verdict.needed, kGiB + 32768ull * 1024);
}

TEST(FitVerdictTest, WithoutAHeaderTheFileSizeAlone) {
  auto verdict = judge_fit(2 * kGiB, std::nullopt, machine(3 * kGiB, std::nullopt));
  EXPECT_EQ(verdict.needed, 2 * kGiB);
  EXPECT_FALSE(verdict.cache_known);
  EXPECT_EQ(verdict.fit, Fit::ram);
}

TEST(FitVerdictTest, CacheSizeThatWouldOverflowIsTooLarge) {
  // Unchecked arithmetic would wrap: (2^63 - 1) * 4096 becomes 2^64 - 4096, and adding 1 GiB wraps
  // again to just under 1 GiB, which would look like a fit.
  auto verdict = judge_fit(kGiB, facts(UINT64_MAX / 2), machine(64 * kGiB, 64 * kGiB, 4096));
  EXPECT_EQ(verdict.fit, Fit::too_large);
}

// Sizes are tiny numbers because only their order matters. A non-empty problem marks a file that
// cannot be used as it is.
ModelChoice choice(std::string quantization, std::uint64_t size, bool projector = false,
                   std::string problem = "") {
  ModelChoice made;
  made.file = "m-" + quantization + ".gguf";
  made.quantization = quantization;
  made.size = size;
  made.projector = projector;
  made.problem = std::move(problem);
  return made;
}

FitVerdict verdict(Fit fit) { return FitVerdict{fit, 0, 0, true}; }

TEST(RecommendationTest, LargestOnTheGpuThenLargestInRam) {
  std::vector<ModelChoice> choices = {choice("Q2_K", 1), choice("Q4_K_M", 2), choice("Q6_K", 3),
                                      choice("Q8_0", 4), choice("F16", 8)};
  // Q4_K_M is the larger of the two that fit the GPU, and it wins over bigger files that fit only
  // in RAM.
  EXPECT_EQ(recommended_choice(choices, {verdict(Fit::gpu), verdict(Fit::gpu), verdict(Fit::ram),
                                         verdict(Fit::ram), verdict(Fit::too_large)}),
            1u);
  EXPECT_EQ(recommended_choice(choices, {verdict(Fit::ram), verdict(Fit::ram), verdict(Fit::ram),
                                         verdict(Fit::ram), verdict(Fit::too_large)}),
            3u);
  // Floats only when nothing quantised fits.
  EXPECT_EQ(recommended_choice(choices, {verdict(Fit::ram), verdict(Fit::ram), verdict(Fit::ram),
                                         verdict(Fit::ram), verdict(Fit::ram)}),
            3u);
  std::vector<ModelChoice> only_float = {choice("F16", 8),
                                         choice("Q4_0", 2, false, "missing part")};
  // The Q4_0 file has a GPU verdict but lacks a part, so the float file is the only one left.
  EXPECT_EQ(recommended_choice(only_float, {verdict(Fit::ram), verdict(Fit::gpu)}), 0u);
  EXPECT_FALSE(recommended_choice(choices, std::vector<FitVerdict>(5, verdict(Fit::too_large))));
}

TEST(RecommendationTest, NeverAProjectorOrAnIncompleteSplit) {
  // The projector and the incomplete split are both larger than Q4_0 and have the same verdict, so
  // picking by size alone would go wrong.
  std::vector<ModelChoice> choices = {choice("Q4_0", 2), choice("F16", 9, true),
                                      choice("Q8_0", 4, false, "missing part 2")};
  EXPECT_EQ(recommended_choice(choices, std::vector<FitVerdict>(3, verdict(Fit::gpu))), 0u);
}

TEST(RecommendationTest, AWholeFileOverItsSplitCopyOfTheSameSize) {
  auto in_parts = [](ModelChoice made, std::size_t count) {
    made.parts.resize(count);
    return made;
  };
  // Size, quantization and verdict are equal, so the number of parts must decide. Trying both
  // orders shows that position in the list does not.
  for (bool split_first : {true, false}) {
    std::vector<ModelChoice> choices = {in_parts(choice("Q8_0", 4), 3),
                                        in_parts(choice("Q8_0", 4), 1)};
    if (!split_first) std::swap(choices[0], choices[1]);
    EXPECT_EQ(recommended_choice(choices, std::vector<FitVerdict>(2, verdict(Fit::ram))),
              split_first ? 1u : 0u);
  }
}

}  // namespace
}  // namespace zelvoro
