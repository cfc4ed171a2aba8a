#include "core/server/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace zelvoro {
namespace {

struct FloatCase {
  float value;
  const char* text;
};

class FormatFloatTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FormatFloatTest, ShortestTextThatReadsBackWithoutExponent) {
  EXPECT_EQ(format_float(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, FormatFloatTest,
                         ::testing::Values(FloatCase{0.1f, "0.1"}, FloatCase{0.7f, "0.7"},
                                           FloatCase{1.05f, "1.05"}, FloatCase{1.0f, "1"},
                                           FloatCase{0.0f, "0"}, FloatCase{2.5f, "2.5"},
                                           FloatCase{1e-7f, "0.0000001"},
                                           FloatCase{1e10f, "10000000000"},
                                           FloatCase{-0.25f, "-0.25"}));

// A configuration from before "自动": it holds numbers for both.
ServerConfig sample_config() {
  ServerConfig config;
  config.host = "0.0.0.0";
  config.api_port = 58088;
  config.temperature = 1.0f;
  config.context_size = 4096;
  config.gpu_layers = 99;
  return config;
}

// A model path in the platform's own form, which is passed on as it is.
#ifdef _WIN32
const std::string kModel = "D:\\m\\a b.gguf";
#else
const std::string kModel = "/m/a b.gguf";
#endif

// A server built with a GPU back end offloads by itself unless told not to: the CPU launch
// (also the fallback after a failed Vulkan start) keeps it off every device.
TEST(BuildArgumentsTest, CpuLaunchHasNinePairsInOrderAndUsesNoDevice) {
  auto pairs = build_arguments(kModel, sample_config(), "cpu");
  EXPECT_EQ(
      flatten_arguments(pairs),
      (std::vector<std::string>{"-m",     kModel,      "--host",  "0.0.0.0",  "--port",
                                "58088",  "-c",        "4096",    "-b",       "512",
                                "--temp", "1",         "--top-p", "0.7",      "--repeat-penalty",
                                "1.05",   "--threads", "4",       "--device", "none"}));
  EXPECT_EQ(format_arguments_for_log(pairs),
            "-m=" + kModel +
                " --host=0.0.0.0 --port=58088 -c=4096 -b=512 --temp=1 --top-p=0.7 "
                "--repeat-penalty=1.05 --threads=4 --device=none");
}

// "自动" leaves the choice to the server's fit, which changes only what was not given.
TEST(BuildArgumentsTest, AutomaticContextAndLayersAreLeftOut) {
  ServerConfig config = sample_config();
  config.context_size = kAutomaticContext;
  config.gpu_layers = kAutomaticGpuLayers;
  auto vulkan = flatten_arguments(build_arguments("a.gguf", config, "vulkan"));
  EXPECT_EQ(std::find(vulkan.begin(), vulkan.end(), "-c"), vulkan.end());
  EXPECT_EQ(std::find(vulkan.begin(), vulkan.end(), "-ngl"), vulkan.end());
  EXPECT_EQ(std::find(vulkan.begin(), vulkan.end(), "--device"), vulkan.end());
  EXPECT_EQ(vulkan.size(), 16u);
  config.gpu_layers = 0;
  auto none_offloaded = flatten_arguments(build_arguments("a.gguf", config, "vulkan"));
  EXPECT_EQ(none_offloaded.back(), "0") << "0 layers is a number, not automatic";
}

TEST(BuildArgumentsTest, VulkanLaunchAddsGpuLayersLast) {
  ServerConfig config = sample_config();
  config.gpu_layers = 33;
  auto arguments = flatten_arguments(build_arguments("a.gguf", config, "vulkan"));
  ASSERT_EQ(arguments.size(), 20u);
  EXPECT_EQ(arguments[18], "-ngl");
  EXPECT_EQ(arguments[19], "33");
}

TEST(BuildArgumentsTest, NumbersArePassedAsStoredWithoutRangeChecks) {
  ServerConfig config = sample_config();
  config.context_size = std::numeric_limits<std::uint32_t>::max();
  config.api_port = 0;
  config.host = "";
  auto arguments = flatten_arguments(build_arguments("a.gguf", config, "cpu"));
  EXPECT_EQ(arguments[3], "");
  EXPECT_EQ(arguments[5], "0");
  EXPECT_EQ(arguments[7], "4294967295");
}

}  // namespace
}  // namespace zelvoro
