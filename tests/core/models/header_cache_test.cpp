#include "core/models/header_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/gguf_writer.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using namespace zelvoro::testing;
using namespace std::chrono_literals;

class HeaderCacheTest : public ::testing::Test {
 protected:
  std::string name_read() {
    ReadHeader read = cache.read(file);
    return read.header ? read.header->name : read.header.error();
  }
  // The same length whatever the name, so that only the content and the time change.
  void write(const std::string& name) {
    GgufWriter().text("general.architecture", "llama").text("general.name", name).write(file);
  }

  ScratchFolder folder;
  fs::path file = folder / "m.gguf";
  HeaderCache cache;
};

TEST_F(HeaderCacheTest, ReadsAgainWhenTheFileChanges) {
  write("first");
  EXPECT_EQ(name_read(), "first");
  EXPECT_EQ(cache.read(file).file_size, fs::file_size(file));

  // Rewritten with another length (far enough apart that the header's padding cannot hide it,
  // and within one tick of a coarse file clock).
  const std::string longer(200, 'n');
  GgufWriter().text("general.architecture", "llama").text("general.name", longer).write(file);
  EXPECT_EQ(name_read(), longer);

  // Rewritten with the same length and a later time.
  auto before = fs::last_write_time(file);
  write("thirdx");
  fs::last_write_time(file, before + 1s);
  EXPECT_EQ(name_read(), "thirdx");

  fs::remove(file);
  EXPECT_TRUE(name_read().starts_with("无法打开文件：")) << name_read();
}

TEST_F(HeaderCacheTest, KeepsWhatWasReadWhileSizeAndTimeStay) {
  write("first");
  EXPECT_EQ(name_read(), "first");
  // The trade-off: the same length and the same time are taken as the same file.
  auto before = fs::last_write_time(file);
  write("other");
  fs::last_write_time(file, before);
  EXPECT_EQ(name_read(), "first");
  cache.clear();
  EXPECT_EQ(name_read(), "other");
}

}  // namespace
}  // namespace zelvoro
