#include "core/platform/memory.h"

#include <gtest/gtest.h>

namespace zelvoro::platform {
namespace {

TEST(SystemMemoryTest, AvailableIsPartOfTotal) {
  auto memory = system_memory();
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_GT(memory->total_bytes, 0u);
  EXPECT_GT(memory->available_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);
}

struct MeminfoCase {
  const char* name;
  const char* text;
  std::uint64_t total;
  std::uint64_t available;
  const char* error;
};

class MeminfoTest : public ::testing::TestWithParam<MeminfoCase> {};

TEST_P(MeminfoTest, Parses) {
  auto parsed = parse_meminfo(GetParam().text);
  if (GetParam().error[0] != '\0') {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), GetParam().error);
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->total_bytes, GetParam().total);
  EXPECT_EQ(parsed->available_bytes, GetParam().available);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MeminfoTest,
    ::testing::Values(
        MeminfoCase{"current_kernel",
                    "MemTotal:       24576000 kB\nMemFree:         1000000 kB\n"
                    "MemAvailable:   20000000 kB\nBuffers:          100 kB\n",
                    24576000ull * 1024, 20000000ull * 1024, ""},
        MeminfoCase{"old_kernel_without_available",
                    "MemTotal: 2000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\n",
                    2000 * 1024, 420 * 1024, ""},
        MeminfoCase{"similar_names_are_other_fields",
                    "MemTotalX: 1 kB\nMemTotal: 8 kB\nSwapCached: 5 kB\nMemFree: 2 kB\n", 8 * 1024,
                    2 * 1024, ""},
        MeminfoCase{"no_total", "MemFree: 2 kB\n", 0, 0, "/proc/meminfo has no MemTotal"},
        MeminfoCase{"no_free", "MemTotal: 2 kB\n", 0, 0,
                    "/proc/meminfo has neither MemAvailable nor MemFree"},
        MeminfoCase{"number_too_large", "MemTotal: 99999999999999999999 kB\n", 0, 0,
                    "/proc/meminfo has no MemTotal"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvoro::platform
