/*
 * Checks which API keys are accepted and how an accepted one reaches its file. A table feeds keys
 * through `api_key_problem`, which gives nothing for a usable key and otherwise a text naming the
 * defect. The POSIX test writes real files below a scratch runtime folder, and a last test covers
 * keys that must not be written.
 */
#include "core/api_key/api_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/api_key/key_file.h"
#include "support/scoped_environment.h"
#include "support/scratch_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zelvoro {
namespace {

struct KeyCase {
  const char* name;
  std::string key;
  std::string problem_part;  // empty: the key is usable
};

class ApiKeyProblemTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ApiKeyProblemTest, OnlyKeysTheServerAndItsCallersCanUseAreAccepted) {
  const auto& row = GetParam();
  auto problem = api_key_problem(row.key);
  if (row.problem_part.empty()) {
    // The streamed `*problem` is evaluated only when the check fails, which is when the optional
    // holds a text.
    EXPECT_FALSE(problem) << *problem;
  } else {
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(row.problem_part), std::string::npos) << *problem;
  }
}

// Positions count bytes from 1: in "sk key" the blank is byte 3, and "密钥" fails at byte 1 because
// its UTF-8 form begins with 0xE5. The nul row passes its length, since a plain literal would end
// at the nul.
INSTANTIATE_TEST_SUITE_P(
    Rows, ApiKeyProblemTest,
    ::testing::Values(
        KeyCase{"empty_means_no_key", "", ""},
        KeyCase{"generated_form", "zk-3q2Vb_x-Q0aZ9LkT4mN8pR1sW6yU2cE5", ""},
        KeyCase{"every_visible_ascii", "!\"$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~#", ""},
        KeyCase{"longest", std::string(256, 'k'), ""},
        KeyCase{"one_too_long", std::string(257, 'k'), "257 characters long, more than 256"},
        KeyCase{"blank_inside", "sk key", "byte 3 is 0x20"},
        KeyCase{"blank_at_the_end", "sk-key ", "byte 7 is 0x20"},
        KeyCase{"tab", "\tkey", "byte 1 is 0x09"},
        KeyCase{"line_break", "key\nsecond", "byte 4 is 0x0A"},
        KeyCase{"carriage_return", "key\r", "byte 4 is 0x0D"},
        KeyCase{"nul", std::string("k\0y", 3), "byte 2 is 0x00"},
        KeyCase{"delete", "key\x7F", "byte 4 is 0x7F"},
        KeyCase{"chinese", "密钥", "byte 1 is 0xE5"},
        KeyCase{"comment_mark_first", "#key", "must not start with '#'"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
TEST(ApiKeyFileTest, KeyIsOneLineInAFileOnlyTheUserCanRead) {
  testing::ScratchFolder runtime;
  // Redirects the runtime folder, so the user's own key file is not touched.
  testing::ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.path().string());
  auto file = write_api_key_file("sk-first");
  auto again = write_api_key_file("sk-second");
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*file, runtime / "zelvoro" / "api-key");
  EXPECT_EQ(*again, *file);
  EXPECT_EQ(runtime.read("zelvoro/api-key"), "sk-second\n");
  struct stat info {};
  ASSERT_EQ(::stat(file->c_str(), &info), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so none of them may be set
  // either.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file->parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(runtime.names(), std::vector<std::string>{"zelvoro"});
}
#endif

TEST(ApiKeyFileTest, KeyTheServerCannotUseIsNotWritten) {
  auto written = write_api_key_file("#not-a-key");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "`api_key` must not start with '#'");
  // An empty key is no problem to `api_key_problem`, as it means no key, yet there is nothing to
  // write for it.
  EXPECT_FALSE(write_api_key_file(""));
}

}  // namespace
}  // namespace zelvoro
