/*
 * Parses the text of a device listing and checks names, descriptions and sizes in bytes. A listing
 * that names no device gives an empty list, while text that cannot be read as a listing gives no
 * result, so callers can tell the two apart.
 */
#include "core/hub/device_list.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(DeviceListTest, ReadsEveryDevice) {
  // The first description has parentheses and a comma of its own, so only the last group on the
  // line holds the sizes. The second device line ends in a carriage return.
  auto devices = parse_device_list(
      "ggml_vulkan: Found 2 Vulkan devices:\n"
      "Available devices:\n"
      "  Vulkan0: llvmpipe (LLVM 15.0.6, 256 bits) (2048 MiB, 2048 MiB free)\n"
      "  Vulkan1: AMD Radeon RX 7900 XTX (RADV NAVI31) (24560 MiB, 23000 MiB free)\r\n");
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].name, "Vulkan0");
  EXPECT_EQ((*devices)[0].description, "llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_EQ((*devices)[0].total_bytes, 2048 * kMiB);
  EXPECT_EQ((*devices)[1].free_bytes, 23000 * kMiB);
}

TEST(DeviceListTest, NoneIsAnEmptyList) {
  auto devices = parse_device_list("Available devices:\n  (none)\n");
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
}

struct UnknownCase {
  const char* name;
  const char* output;
};

class DeviceListUnknownTest : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(DeviceListUnknownTest, SaysNotKnownRatherThanNoGpu) {
  EXPECT_FALSE(parse_device_list(GetParam().output));
}

// The absurd total has 20 digits and exceeds 2^64 - 1, about 1.8e19, so it fits no std::uint64_t
// and must not be wrapped or clamped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListUnknownTest,
    ::testing::Values(UnknownCase{"empty", ""},
                      UnknownCase{"unknown_option", "error: invalid argument: --list-devices\n"},
                      UnknownCase{"crash_text", "Segmentation fault\n"},
                      UnknownCase{"missing_free", "  Vulkan0: gpu (2048 MiB)\n"},
                      UnknownCase{"not_numbers", "  Vulkan0: gpu (lots MiB, some MiB free)\n"},
                      UnknownCase{"negative", "  Vulkan0: gpu (-1 MiB, -1 MiB free)\n"},
                      UnknownCase{"absurd",
                                  "  Vulkan0: gpu (99999999999999999999 MiB, 1 MiB free)\n"},
                      UnknownCase{"no_name", "  : gpu (1 MiB, 1 MiB free)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvoro
