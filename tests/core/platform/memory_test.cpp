/*
 * Checks the memory figures the program reads from the system and the return of freed heap memory
 * to it. One test asks for the real figures and checks only how they relate, while a table feeds
 * parse_meminfo fixed texts in the format of /proc/meminfo. With glibc, the last test fills the
 * heap, frees nearly all of it and measures how far the resident size falls.
 */
#include "core/platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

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
  // In bytes, while the text gives kB; the rows therefore multiply by 1024.
  std::uint64_t total;
  std::uint64_t available;
  // An empty text marks a row that must parse; otherwise this is the exact error, and the two
  // sizes are not looked at.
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

// Without MemAvailable the free, buffer and cache figures are added up: 100 + 20 + 300 = 420 kB.
// Names must match in full, so MemTotalX is not the total and SwapCached adds nothing to the 2 kB
// free. 99999999999999999999 does not fit into 64 bits, and such a field counts as missing.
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

// Where the C library keeps freed pages (glibc; the sanitizers bring their own allocators).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
std::uint64_t resident_bytes() {
  // The first two numbers in statm are the total and the resident size in pages, hence the
  // multiplication by the page size.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(ReturnFreedMemoryTest, FreedHeapPagesGoBackToTheSystem) {
  // A flood's worth of small blocks, the last still held: free() alone cannot shrink the heap
  // past a block in use, so the pages of the others stay with the program.
  constexpr std::size_t kBlocks = 100000;
  // Far below the size from which glibc maps a block separately; such a block would go back to the
  // system on free by itself.
  constexpr std::size_t kBlockBytes = 1000;
  std::vector<char*> blocks(kBlocks);
  for (auto& block : blocks) {
    block = static_cast<char*>(std::malloc(kBlockBytes));
    ASSERT_NE(block, nullptr);
    // Writing to the blocks makes their pages resident; untouched ones would not show in the
    // measurement.
    std::memset(block, 1, kBlockBytes);
  }
  // Stops one short, so the last block stays in use until both measurements are done.
  for (std::size_t i = 0; i + 1 < kBlocks; ++i) std::free(blocks[i]);

  std::uint64_t kept = resident_bytes();
  return_freed_memory();
  std::uint64_t after = resident_bytes();
  std::free(blocks.back());
  // At least half of the 100,000,000 bytes must have gone. Written as a sum because after could
  // exceed kept, and the unsigned difference would then wrap round to a huge number.
  EXPECT_LT(after + kBlocks * kBlockBytes / 2, kept) << "kept " << kept << ", after " << after;
}
#endif

}  // namespace
}  // namespace zelvoro::platform
