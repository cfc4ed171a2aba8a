/*
 * Checks the arithmetic that decides how much memory a model needs, which context it is served
 * with, how many models may be loaded together and what a refused load says. The functions take
 * plain numbers and settings, so each case can be worked out by hand.
 */
#include "core/router/memory_plan.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

TEST(ModelMemoryTest, WeightsPlusTheCacheAtTheContextOrTheSmallestAutomaticOne) {
  ModelInfo model;
  model.file_size = 1000;
  model.kv_cache_bytes_per_token = 2;
  model.context_length = 32768;
  EXPECT_EQ(model_memory_needed(model, 100), 1200u);
  // An automatic context is counted as 4096 tokens, or as the model's own length when that is
  // shorter: 1000 + 2 * 4096 = 9192 here, and 1000 + 2 * 512 = 2024 below.
  EXPECT_EQ(model_memory_needed(model, kAutomaticContext), 1000u + 2 * 4096);
  model.context_length = 512;
  EXPECT_EQ(model_memory_needed(model, kAutomaticContext), 1000u + 2 * 512);
  model.kv_cache_bytes_per_token.reset();
  EXPECT_EQ(model_memory_needed(model, 100), 1000u);
}

TEST(ServedContextTest, AModelsOwnSettingComesFirst) {
  ServerConfig config;
  config.context_size = 4096;
  config.model_settings["a"] = {.context_size = 8192u, .gpu_layers = std::nullopt};
  config.model_settings["b"] = {.context_size = std::nullopt, .gpu_layers = 3};
  EXPECT_EQ(served_context(config, "a"), 8192u);
  EXPECT_EQ(served_context(config, "b"), 4096u);
  EXPECT_EQ(served_context(config, "c"), 4096u);
}

struct MaxCase {
  std::vector<std::uint64_t> needs;
  std::uint64_t available;
  std::uint32_t expected;
};

class AutomaticModelsMaxTest : public ::testing::TestWithParam<MaxCase> {};

// The expected values are the available memory divided by the largest need, kept within 1 and 4:
// 100 / 40 gives 2, 30 / 40 is raised to 1, and 1000 / 10 is cut to 4. With no models the answer
// is 4.
TEST_P(AutomaticModelsMaxTest, AsManyOfTheLargestAsFitBetweenOneAndFour) {
  EXPECT_EQ(automatic_models_max(GetParam().needs, GetParam().available), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Machines, AutomaticModelsMaxTest,
                         ::testing::Values(MaxCase{{10, 40}, 100, 2}, MaxCase{{10, 40}, 30, 1},
                                           MaxCase{{10}, 1000, 4}, MaxCase{{}, 0, 4},
                                           MaxCase{{10, 40}, 0, 1}, MaxCase{{50}, 150, 3}));

TEST(LoadRefusalTest, SaysBothNumbersAndWhenUnloadingWouldHelp) {
  // A need equal to what is available still fits.
  EXPECT_FALSE(load_refusal("tiny", 100, 100, false));
  auto refusal = load_refusal("big", 3ull << 30, 1ull << 30, true);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal,
            "内存不足，无法加载 big: 需要约 3.00 GB，当前可用 1.00 GB。可以先卸载其他模型");
  EXPECT_EQ(*load_refusal("big", 3ull << 30, 1ull << 30, false),
            "内存不足，无法加载 big: 需要约 3.00 GB，当前可用 1.00 GB");
}

}  // namespace
}  // namespace zelvoro
