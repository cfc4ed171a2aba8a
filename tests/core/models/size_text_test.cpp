/*
 * Checks that format_byte_count turns a byte count into short text in steps of 1024.
 */
#include "core/models/size_text.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

struct SizeCase {
  std::uint64_t bytes;
  const char* text;
};

class SizeTextTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTextTest, ReadsLikeAFileSize) {
  EXPECT_EQ(format_byte_count(GetParam().bytes), GetParam().text);
}

// Larger units show three digits: 8.82, 47.0, 256. One byte under a megabyte, 1048575, must move
// up to 1.00 MB, since rounding would make it 1024 KB.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeTextTest,
    ::testing::Values(SizeCase{0, "0 B"}, SizeCase{1023, "1023 B"}, SizeCase{1024, "1.00 KB"},
                      SizeCase{9246336, "8.82 MB"}, SizeCase{1048575, "1.00 MB"},
                      SizeCase{4370000000ull, "4.07 GB"}, SizeCase{47ull << 30, "47.0 GB"},
                      SizeCase{256ull << 20, "256 MB"}, SizeCase{~0ull, "16.0 EB"}));

}  // namespace
}  // namespace zelvoro
