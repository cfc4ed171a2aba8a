/*
 * Feeds sample log lines to is_vulkan_error_line and checks the verdict for each, printing the
 * line when one fails. A line counts as an error when it mentions Vulkan and also carries a
 * failure wording.
 */
#include <gtest/gtest.h>

#include "core/server/startup_check.h"

namespace zelvoro {
namespace {

struct LineCase {
  const char* line;
  bool is_error;
};

class VulkanErrorLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(VulkanErrorLineTest, NeedsVulkanAndAFailureKeyword) {
  EXPECT_EQ(is_vulkan_error_line(GetParam().line), GetParam().is_error) << GetParam().line;
}

// The first three rows each lack one half: two mention Vulkan without a failure, one is a failure
// without Vulkan. Letter case is ignored, and the keyword may come first, as in "invalid vulkan
// handle".
INSTANTIATE_TEST_SUITE_P(
    Lines, VulkanErrorLineTest,
    ::testing::Values(
        LineCase{"ggml_vulkan: Found 1 Vulkan devices:", false},
        LineCase{"ggml_vulkan: 0 = AMD Radeon (RADV) | uma: 0 | fp16: 1", false},
        LineCase{"error: out of memory", false}, LineCase{"ggml_vulkan: device initialized", true},
        LineCase{"VULKAN ERROR: device lost", true},
        LineCase{"vulkan: vkCreateInstance failed", true},
        LineCase{"Vulkan feature not supported", true},
        LineCase{"vulkan: unsupported format", true}, LineCase{"vulkan cannot allocate", true},
        LineCase{"vulkan unable to open", true}, LineCase{"vulkan-1.dll not found", true},
        LineCase{"vulkan: no device available", true}, LineCase{"vulkan: no suitable queue", true},
        LineCase{"vulkan layer missing", true}, LineCase{"invalid vulkan handle", true}));

}  // namespace
}  // namespace zelvoro
