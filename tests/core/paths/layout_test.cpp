/*
 * Checks how detect_layout tells a portable copy from an installed one: a writable folder without
 * the marker is portable, while the marker, a missing folder or one that cannot be written means
 * installed. The permission test needs a process without root's rights, so as root it forks a
 * child, drops to another user there and passes the layout back as an exit code.
 */
#include "core/paths/layout.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using zelvoro::testing::ScratchFolder;

TEST(LayoutTest, AWritableFolderIsPortable) {
  ScratchFolder folder;
  EXPECT_EQ(detect_layout(folder.path()), Layout::kPortable);
  EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "the check leaves nothing behind";
}

TEST(LayoutTest, TheMarkerMakesAWritableFolderInstalled) {
  ScratchFolder folder;
  // The folder stays writable, so this shows that the marker takes precedence over the write
  // check.
  folder.write(std::string(kInstalledMarkerName), "installed by a package\n");
  EXPECT_EQ(detect_layout(folder.path()), Layout::kInstalled);
}

TEST(LayoutTest, AMissingFolderIsNotWritable) {
  ScratchFolder folder;
  EXPECT_EQ(detect_layout(folder / "gone"), Layout::kInstalled);
}

TEST(LayoutTest, NamesForThePage) {
  EXPECT_EQ(layout_name(Layout::kPortable), "portable");
  EXPECT_EQ(layout_name(Layout::kInstalled), "installed");
}

#ifndef _WIN32
// The layout an ordinary user's copy sees. Root may write anywhere, so as root (CI) the check
// runs in a child that has given up root for the unprivileged "nobody".
Layout layout_for_ordinary_user(const fs::path& folder) {
  if (geteuid() != 0) return detect_layout(folder);
  pid_t child = fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // The group has to go first: once setuid has given up root, the process may no longer change
    // its group.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    // Exit code 0 stands for portable, 1 for installed and 2 for a failed change of user. _exit
    // skips the exit handlers and buffered output inherited from the parent's test run.
    _exit(detect_layout(folder) == Layout::kPortable ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    ADD_FAILURE() << "the unprivileged check did not run";
    return Layout::kPortable;
  }
  return WEXITSTATUS(status) == 0 ? Layout::kPortable : Layout::kInstalled;
}

TEST(LayoutTest, AFolderTheUserCannotWriteIsInstalled) {
  ScratchFolder folder;
  // Mode 0755 lets the other user pass through the scratch folder; otherwise "open" would be out
  // of reach too and look installed.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::group_read | fs::perms::others_exec |
                                     fs::perms::others_read);
  fs::create_directory(folder / "locked");
  fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(folder / "open");
  fs::permissions(folder / "open", fs::perms::all);

  EXPECT_EQ(layout_for_ordinary_user(folder / "locked"), Layout::kInstalled);
  EXPECT_EQ(layout_for_ordinary_user(folder / "open"), Layout::kPortable);
  // Gives the owner write access back before the scratch folder goes out of scope.
  fs::permissions(folder / "locked", fs::perms::owner_all);
}
#endif

}  // namespace
}  // namespace zelvoro
