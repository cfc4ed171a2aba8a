/*
 * Checks that model_display_name gives the last component of a model path, and "unknown" where
 * there is none or its bytes are not valid text.
 */
#include <gtest/gtest.h>

#include "core/platform/paths.h"
#include "core/server/launch.h"

namespace zelvoro {
namespace {

struct NameCase {
  const char* path;
  const char* name;
};

class ModelNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ModelNameTest, IsTheLastComponentOrUnknown) {
  EXPECT_EQ(model_display_name(platform::path_from_utf8(GetParam().path)), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Paths, ModelNameTest,
                         ::testing::Values(NameCase{"/m/a b.gguf", "a b.gguf"},
                                           NameCase{"models/模型.gguf", "模型.gguf"},
                                           NameCase{"x.gguf", "x.gguf"},
                                           NameCase{"/m/folder/", "unknown"},
                                           NameCase{"", "unknown"}));

#ifndef _WIN32
// A path keeps raw bytes as they are only where its native form is narrow, hence not on Windows.
// FF and FE never occur in UTF-8.
TEST(ModelNameBytesTest, NameThatIsNotValidTextIsUnknown) {
  EXPECT_EQ(model_display_name(std::filesystem::path("/m/\xFF\xFE.gguf")), "unknown");
}
#endif

}  // namespace
}  // namespace zelvoro
