/*
 * Checks the file operations that saving and private data rely on: opening for reading, replacing
 * a file, creating one without overwriting, and making a folder for the user alone. Each test
 * works in scratch folders, and the POSIX ones steer private_folder through XDG_RUNTIME_DIR and
 * TMPDIR. Failures are expected as error texts carrying the system's own code, while an existing
 * file is an ordinary result of write_new_file. The POSIX part also checks exact permission bits
 * and that symbolic links are not followed.
 */
#include "core/platform/file_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/platform/paths.h"
#include "support/scoped_environment.h"
#include "support/scratch_folder.h"

namespace zelvoro::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScratchFolder;
#ifndef _WIN32
using testing::ScopedEnvironment;
#endif

// On Windows the target of a replace cannot be replaced while a reader holds it open; the
// replace has to outlast the read rather than fail a save.
TEST(FileAccessTest, ReplaceOutlastsAReaderHoldingTheTarget) {
  ScratchFolder folder;
  folder.write("config.json", "old");
  folder.write("new.tmp", "new");

  std::ifstream reader;
  ASSERT_TRUE(open_for_reading(reader, folder / "config.json"));
  // Lets go of the file after 200 ms, while replace_file is normally already trying; on Windows
  // the replace can succeed only after that.
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    reader.close();
  });
  Status replaced = replace_file(folder / "new.tmp", folder / "config.json");
  // Joined before the assertion, because ASSERT_TRUE returns on failure and destroying a thread
  // that is still joinable ends the program.
  closer.join();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(folder.read("config.json"), "new");
  EXPECT_FALSE(folder.exists("new.tmp"));
}

// Binary, so Windows' text mode never turns CR LF into LF; a Chinese name opens the same file.
TEST(FileAccessTest, OpenedFileReadsItsBytesUnchanged) {
  ScratchFolder folder;
  // The length is given because of the zero byte inside. 0x1A is there because Windows' text mode
  // takes it for the end of the file and would drop the rest.
  const std::string bytes("a\0\r\nb\x1A", 6);
  auto file = folder.path() / path_from_utf8("模型.txt");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is opened for reading.
  std::ofstream(file, std::ios::binary) << bytes;
  std::ifstream in;
  ASSERT_TRUE(open_for_reading(in, file));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST(FileAccessTest, FailuresCarryTheSystemText) {
  ScratchFolder folder;
  std::ifstream in;
  Status opened = open_for_reading(in, folder / "missing.json");
  ASSERT_FALSE(opened);
  // Only the fixed part is compared, since the code and the wording differ between systems.
  EXPECT_NE(opened.error().find("(os error "), std::string::npos) << opened.error();

  Status replaced = replace_file(folder / "missing.tmp", folder / "config.json");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("(os error "), std::string::npos) << replaced.error();
  // A replace that fails for want of its source must not leave an empty target behind.
  EXPECT_FALSE(folder.exists("config.json"));
}

TEST(WriteNewFileTest, WritesTheBytesAndNeverTouchesWhatIsThere) {
  ScratchFolder folder;
  const std::string bytes("x\0y\r\n", 5);
  // Both kinds of access have to keep the same promise, so the whole sequence runs once for each.
  for (auto access : {FileAccess::kShared, FileAccess::kOwnerOnly}) {
    auto file = folder / (access == FileAccess::kShared ? "shared" : "owner-only");
    auto written = write_new_file(file, bytes, access);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, NewFile::kWritten);
    EXPECT_EQ(folder.read(file.filename().string()), bytes);

    // The second call succeeds as a call and reports kAlreadyExists; the different content "other"
    // would show if the file had been touched.
    auto again = write_new_file(file, "other", access);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, NewFile::kAlreadyExists);
    EXPECT_EQ(folder.read(file.filename().string()), bytes);
  }
  // "shared" is a regular file by now, so nothing can be made below it. That is a real failure and
  // must come back as an error, not as kAlreadyExists.
  auto unreachable = write_new_file(folder / "shared" / "below-a-file", "x", FileAccess::kShared);
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().find("(os error "), std::string::npos) << unreachable.error();
}

#ifndef _WIN32
// Uses lstat, so a link would show its own mode and not its target's. The mask 07777 drops the
// file type and keeps the permission, set-id and sticky bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(WriteNewFileTest, OwnerOnlyFileIsClosedToOthersWhateverTheUmask) {
  ScratchFolder folder;
  // With a umask of 0 nothing is masked away: the shared file shows its full 0666, and 0600 can
  // only come from the mode that write_new_file itself asks for. The umask belongs to the whole
  // process, so it is put back before any assertion can return.
  mode_t previous = ::umask(0);
  auto written = write_new_file(folder / "key", "k", FileAccess::kOwnerOnly);
  auto shared = write_new_file(folder / "plain", "p", FileAccess::kShared);
  ::umask(previous);
  ASSERT_TRUE(written && shared);
  EXPECT_EQ(mode_of(folder / "key"), 0600u);
  EXPECT_EQ(mode_of(folder / "plain"), 0666u);
}

TEST(WriteNewFileTest, LinkInThePlaceIsNotFollowed) {
  ScratchFolder folder;
  folder.write("target", "keep");
  std::filesystem::create_symlink(folder / "target", folder / "link");
  // The link itself counts as the existing entry; following it would have put the secret into
  // "target".
  auto written = write_new_file(folder / "link", "secret", FileAccess::kOwnerOnly);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, NewFile::kAlreadyExists);
  EXPECT_EQ(folder.read("target"), "keep");
}

TEST(PrivateFolderTest, MadeInTheRuntimeFolderForTheUserAlone) {
  ScratchFolder runtime;
  ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.path().string());
  auto folder = private_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, runtime / "zelvoro");
  EXPECT_EQ(mode_of(*folder), 0700u);

  // One that others may enter is closed to them; it stays ours.
  std::filesystem::permissions(*folder, std::filesystem::perms::all);
  // The folder now has mode 0777 and already exists, so the second call has to tighten it to 0700
  // and not merely accept it.
  auto again = private_folder();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(mode_of(*again), 0700u);
}

TEST(PrivateFolderTest, WithoutARuntimeFolderTheTemporaryFolderHoldsOnePerUser) {
  ScratchFolder temporary;
  // Takes the variable out of the environment, so the fallback to the temporary folder is used
  // even where a session has set it.
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
  auto folder = private_folder();
  ASSERT_TRUE(folder) << folder.error();
  // The effective user id in the name keeps users who share one temporary folder apart.
  EXPECT_EQ(*folder, temporary / ("zelvoro-" + std::to_string(::geteuid())));
  EXPECT_EQ(mode_of(*folder), 0700u);
}

TEST(PrivateFolderTest, LinkPlantedInItsPlaceIsRefused) {
  ScratchFolder temporary;
  std::filesystem::create_directory(temporary / "elsewhere");
  // The link carries exactly the expected name and leads to a real folder of this same user, so
  // the refusal has to come from its being a link.
  std::filesystem::create_directory_symlink(temporary / "elsewhere",
                                            temporary / ("zelvoro-" + std::to_string(::geteuid())));
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
  auto folder = private_folder();
  ASSERT_FALSE(folder) << *folder;
  EXPECT_NE(folder.error().find("cannot open"), std::string::npos) << folder.error();
}
#else
TEST(PrivateFolderTest, MadeInTheUsersTemporaryFolder) {
  auto folder = private_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->filename(), "zelvoro");
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  // Both sides are made canonical, so two spellings of the same folder compare equal.
  EXPECT_EQ(std::filesystem::canonical(folder->parent_path()),
            std::filesystem::canonical(std::filesystem::temp_directory_path()));
}
#endif

}  // namespace
}  // namespace zelvoro::platform
