#include "core/platform/read_only_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/platform/file_access.h"
#include "support/scratch_folder.h"

namespace zelvoro::platform {
namespace {

using testing::ScratchFolder;

std::string read(const ReadOnlyFile& file, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  auto got = file.read_at(offset, bytes);
  EXPECT_TRUE(got) << got.error();
  bytes.resize(got ? *got : 0);
  return bytes;
}

TEST(ReadOnlyFileTest, ReadsByPositionUpToTheEnd) {
  ScratchFolder folder;
  folder.write("data.bin", "0123456789");
  auto file = ReadOnlyFile::open(folder / "data.bin");
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->is_regular());
  EXPECT_EQ(file->size().value(), 10u);

  EXPECT_EQ(read(*file, 3, 4), "3456");
  // Reads name their place: an earlier read moves nothing.
  EXPECT_EQ(read(*file, 0, 2), "01");
  EXPECT_EQ(read(*file, 8, 5), "89");
  EXPECT_EQ(read(*file, 10, 5), "");
  EXPECT_EQ(read(*file, 1000, 5), "");
}

TEST(ReadOnlyFileTest, KeepsWhatWasOpenedWhenTheNameIsReplaced) {
  ScratchFolder folder;
  folder.write("page.html", "old page");
  folder.write("new.html", "the new, longer page");
  auto file = ReadOnlyFile::open(folder / "page.html");
  ASSERT_TRUE(file) << file.error();
  auto replaced = replace_file(folder / "new.html", folder / "page.html");
#ifdef _WIN32
  // Windows may refuse to move a file over a name that is open, even one shared for deletion
  // (Wine always does); the name then stays with the old page, and so does what was opened.
  if (!replaced) {
    EXPECT_EQ(read(*file, 0, 100), "old page");
    EXPECT_EQ(folder.read("page.html"), "old page");
    return;
  }
#endif
  ASSERT_TRUE(replaced) << replaced.error();

  EXPECT_EQ(file->size().value(), 8u);
  EXPECT_EQ(read(*file, 0, 100), "old page");
}

TEST(ReadOnlyFileTest, AMissingFileGivesTheSystemsReasonAndAFolderIsNotRegular) {
  ScratchFolder folder;
  auto missing = ReadOnlyFile::open(folder / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();

  // POSIX opens a folder for reading, Windows refuses it; neither is a file to read.
  auto opened = ReadOnlyFile::open(folder.path());
  if (opened) {
    EXPECT_FALSE(opened->is_regular());
  }
}

}  // namespace
}  // namespace zelvoro::platform
