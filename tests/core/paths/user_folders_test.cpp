/*
 * Checks how the user's configuration and data base folders are derived from environment
 * variables, and that user_folders adds the program's own folder name to each. A table of
 * environments, one for Windows and one for the other platforms, feeds user_base_folders through a
 * fake environment, so the real variables do not matter there. Separate tests cover the fallback
 * to the password database and the reading of the real process environment.
 */
#include "core/platform/user_folders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "core/paths/app_paths.h"
#include "core/platform/paths.h"
#include "support/user_environment.h"

namespace zelvoro {
namespace {

using zelvoro::testing::environment_of;

// The environment and the two folders it gives, or the error text.
struct FolderCase {
  const char* name;
  std::map<std::string, std::string> environment;
  // Holds the expected error text instead of a folder when data is empty.
  std::string config;
  // Empty marks a row that must fail; no successful row can have an empty data folder.
  std::string data;
};

void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.name; }

class UserBaseFoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserBaseFoldersTest, FollowsThePlatformsConvention) {
  auto found = platform::user_base_folders(environment_of(GetParam().environment));
  // The early return keeps the error rows away from the checks below, which need a value in found.
  if (GetParam().data.empty()) {
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), GetParam().config);
    return;
  }
  ASSERT_TRUE(found) << found.error();
  // Compared as display text, so the rows can spell folders with non-ASCII names such as 用户
  // directly.
  EXPECT_EQ(platform::display_path(found->config), GetParam().config);
  EXPECT_EQ(platform::display_path(found->data), GetParam().data);
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Windows, UserBaseFoldersTest,
    ::testing::Values(
        FolderCase{"both_set",
                   {{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                    {"LOCALAPPDATA", "D:\\Local"},
                    {"USERPROFILE", "C:\\Users\\u"}},
                   "C:\\Users\\u\\AppData\\Roaming",
                   "D:\\Local"},
        FolderCase{"profile_when_unset",
                   {{"USERPROFILE", "C:\\Users\\用户"}},
                   "C:\\Users\\用户\\AppData\\Roaming",
                   "C:\\Users\\用户\\AppData\\Local"},
        FolderCase{"relative_and_empty_ignored",
                   {{"APPDATA", "Roaming"}, {"LOCALAPPDATA", ""}, {"USERPROFILE", "C:\\Users\\u"}},
                   "C:\\Users\\u\\AppData\\Roaming",
                   "C:\\Users\\u\\AppData\\Local"},
        FolderCase{"nothing_known",
                   {},
                   "the user's profile folder is not known (USERPROFILE is not set)",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });
#else
// The XDG variables follow the same rule: an empty or relative value counts as unset. In
// "one_set_one_from_home" the data folder is /dat as given, while the configuration folder falls
// back to /home/u/.config. HOME is needed only when at least one variable gives no folder, which
// is why the last row succeeds without it.
INSTANTIATE_TEST_SUITE_P(
    Xdg, UserBaseFoldersTest,
    ::testing::Values(
        FolderCase{"both_set",
                   {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/dat"}, {"HOME", "/home/u"}},
                   "/cfg",
                   "/dat"},
        FolderCase{"home_when_unset",
                   {{"HOME", "/home/用户"}},
                   "/home/用户/.config",
                   "/home/用户/.local/share"},
        FolderCase{"empty_counts_as_unset",
                   {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
                   "/home/u/.config",
                   "/home/u/.local/share"},
        FolderCase{"relative_is_ignored",
                   {{"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./dat"}, {"HOME", "/home/u"}},
                   "/home/u/.config",
                   "/home/u/.local/share"},
        FolderCase{"one_set_one_from_home",
                   {{"XDG_DATA_HOME", "/dat"}, {"HOME", "/home/u"}},
                   "/home/u/.config",
                   "/dat"},
        FolderCase{"no_home_needed_when_both_set",
                   {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/dat"}},
                   "/cfg",
                   "/dat"}),
    [](const auto& info) { return std::string(info.param.name); });

// HOME is set but relative, so it must be passed over just like a missing one; the expected
// folders are then built from the home folder that getpwuid gives for the current user.
TEST(UserBaseFoldersFallbackTest, WithoutHomeThePasswordDatabaseNamesTheHomeFolder) {
  passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  auto found = platform::user_base_folders(environment_of({{"HOME", "relative"}}));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->config, std::filesystem::path(entry->pw_dir) / ".config");
  EXPECT_EQ(found->data, std::filesystem::path(entry->pw_dir) / ".local" / "share");
}
#endif

// The bases are plain names below the temporary folder and are never created here, so the result
// has to come from joining paths and not from looking at the disk.
TEST(UserFoldersTest, ZelvoroHasItsOwnFolderInEach) {
  auto root = std::filesystem::temp_directory_path();
  auto found = user_folders(zelvoro::testing::user_environment(root / "c", root / "d"));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->config, root / "c" / platform::kUserFolderName);
  EXPECT_EQ(found->data, root / "d" / platform::kUserFolderName);
}

TEST(UserFoldersTest, TheProcessEnvironmentIsRead) {
#ifdef _WIN32
  // A variable that an ordinary process on the platform has, so the lookup can be tested without
  // changing the environment. The second check shows that an unset variable gives an empty
  // optional.
  const char* name = "SystemRoot";
#else
  const char* name = "PATH";
#endif
  EXPECT_TRUE(platform::environment_variable(name).has_value());
  EXPECT_FALSE(platform::environment_variable("ZELVORO_NO_SUCH_VARIABLE_123").has_value());
}

}  // namespace
}  // namespace zelvoro
