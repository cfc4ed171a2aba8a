#include "core/platform/file_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <thread>

#include "core/platform/paths.h"
#include "support/scratch_folder.h"

namespace zelvoro::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScratchFolder;

// On Windows the target of a replace cannot be replaced while a reader holds it open; the
// replace has to outlast the read rather than fail a save.
TEST(FileAccessTest, ReplaceOutlastsAReaderHoldingTheTarget) {
  ScratchFolder folder;
  folder.write("config.json", "old");
  folder.write("new.tmp", "new");

  std::ifstream reader;
  ASSERT_TRUE(open_for_reading(reader, folder / "config.json"));
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    reader.close();
  });
  Status replaced = replace_file(folder / "new.tmp", folder / "config.json");
  closer.join();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(folder.read("config.json"), "new");
  EXPECT_FALSE(folder.exists("new.tmp"));
}

// Binary, so Windows' text mode never turns CR LF into LF; a Chinese name opens the same file.
TEST(FileAccessTest, OpenedFileReadsItsBytesUnchanged) {
  ScratchFolder folder;
  const std::string bytes("a\0\r\nb\x1A", 6);
  auto file = folder.path() / path_from_utf8("模型.txt");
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
  EXPECT_NE(opened.error().find("(os error "), std::string::npos) << opened.error();

  Status replaced = replace_file(folder / "missing.tmp", folder / "config.json");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("(os error "), std::string::npos) << replaced.error();
  EXPECT_FALSE(folder.exists("config.json"));
}

}  // namespace
}  // namespace zelvoro::platform
