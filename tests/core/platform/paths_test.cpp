#include "core/platform/paths.h"

#include <gtest/gtest.h>

#include "core/app_context.h"

namespace zelvoro::platform {
namespace {

TEST(PathsTest, ExecutablePathNamesThisTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(std::filesystem::exists(*path));
  EXPECT_NE(path->filename().string().find("zelvoro_core_tests"), std::string::npos);
  EXPECT_EQ(executable_dir().value(), path->parent_path());
}

TEST(PathsTest, DisplayPathKeepsUtf8AndReplacesInvalidBytes) {
  EXPECT_EQ(display_path(path_from_utf8("模型/a b.gguf")).find("模型"), 0u);
#ifndef _WIN32
  EXPECT_EQ(display_path(std::filesystem::path("m/\xFF.gguf")), "m/\xEF\xBF\xBD.gguf");
#endif
}

}  // namespace
}  // namespace zelvoro::platform
