#include "core/models/header_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/config/whole_file.h"
#include "core/models/header_cache_file.h"
#include "support/fake_server_folder.h"
#include "support/gguf_writer.h"
#include "support/scratch_folder.h"
#include "support/tiny_model.h"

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

// A cache as one run of the program has it, counting the headers it reads from the models.
struct CountingCache {
  int reads = 0;
  HeaderCache cache{[this](const fs::path& file) {
    ++reads;
    return read_header_from_disk(file);
  }};
};

class PersistentHeaderCacheTest : public ::testing::Test {
 protected:
  fs::path model(const std::string& name, const std::string& title) {
    fs::path path = folder / name;
    small_model("llama", title).write(path);
    return path;
  }
  std::set<fs::path> kept_paths() {
    auto bytes = read_whole_file(kept);
    EXPECT_TRUE(bytes) << bytes.error();
    std::set<fs::path> paths;
    for (const auto& entry : parse_header_cache(bytes ? *bytes : "")) paths.insert(entry.file);
    return paths;
  }

  ScratchFolder folder;
  fs::path kept = folder / "data" / std::string(kHeaderCacheFileName);
};

TEST_F(PersistentHeaderCacheTest, AStartAfterTheFirstReadsNoUnchangedModel) {
  const fs::path tiny = fs::absolute(tiny_model_file());
  const fs::path other = model("other.gguf", "Other");
  CountingCache first;
  first.cache.keep_in(kept);
  ReadHeader tiny_read = first.cache.read(tiny);
  ReadHeader other_read = first.cache.read(other);
  ASSERT_TRUE(tiny_read.header) << tiny_read.header.error();
  ASSERT_TRUE(first.cache.save());
  EXPECT_EQ(first.reads, 2);

  CountingCache second;
  second.cache.keep_in(kept);
  ReadHeader tiny_again = second.cache.read(tiny);
  ReadHeader other_again = second.cache.read(other);
  EXPECT_EQ(second.reads, 0);
  ASSERT_TRUE(tiny_again.header);
  EXPECT_EQ(*tiny_again.header, *tiny_read.header);
  EXPECT_EQ(tiny_again.file_size, tiny_read.file_size);
  ASSERT_TRUE(other_again.header);
  EXPECT_EQ(*other_again.header, *other_read.header);
  EXPECT_EQ(other_again.header->name, "Other");
}

TEST_F(PersistentHeaderCacheTest, AChangedModelIsReadAgainAfterAStart) {
  const fs::path grown = model("grown.gguf", "Grown");
  const fs::path touched = model("touched.gguf", "Touched");
  const fs::path same = model("same.gguf", "Same");
  CountingCache first;
  first.cache.keep_in(kept);
  for (const auto& file : {grown, touched, same}) ASSERT_TRUE(first.cache.read(file).header);
  ASSERT_TRUE(first.cache.save());

  // Another size (longer than the header's padding can hide, as the time may not have moved on
  // a coarse file clock); the same size with another time.
  const std::string longer(200, 'g');
  model("grown.gguf", longer);
  auto before = fs::last_write_time(touched);
  model("touched.gguf", "Retouch");
  fs::last_write_time(touched, before + 1s);

  CountingCache second;
  second.cache.keep_in(kept);
  EXPECT_EQ(second.cache.read(grown).header->name, longer);
  EXPECT_EQ(second.cache.read(touched).header->name, "Retouch");
  EXPECT_EQ(second.cache.read(same).header->name, "Same");
  EXPECT_EQ(second.reads, 2);
}

TEST_F(PersistentHeaderCacheTest, WritesOnlyWhenANewHeaderWasRead) {
  const fs::path a = model("a.gguf", "A");
  const fs::path junk = folder / "junk.gguf";
  write_text_file(junk, "not a model");
  CountingCache run;
  run.cache.keep_in(kept);
  EXPECT_TRUE(run.cache.save());
  EXPECT_FALSE(fs::exists(kept));  // nothing read yet

  ASSERT_TRUE(run.cache.read(a).header);
  ASSERT_TRUE(run.cache.save());
  ASSERT_TRUE(fs::exists(kept));
  fs::remove(kept);
  // The same header again, and a file that is no model: nothing new to keep.
  ASSERT_TRUE(run.cache.read(a).header);
  EXPECT_FALSE(run.cache.read(junk).header);
  EXPECT_TRUE(run.cache.save());
  EXPECT_FALSE(fs::exists(kept));

  // Without a file to keep them in, nothing is written anywhere.
  CountingCache unkept;
  ASSERT_TRUE(unkept.cache.read(a).header);
  EXPECT_TRUE(unkept.cache.save());
  EXPECT_FALSE(fs::exists(kept));
}

TEST_F(PersistentHeaderCacheTest, AGoneOrChangedModelLeavesTheFileAtTheNextWrite) {
  const fs::path stays = model("stays.gguf", "Stays");
  const fs::path gone = model("gone.gguf", "Gone");
  const fs::path changed = model("changed.gguf", "Changed");
  CountingCache first;
  first.cache.keep_in(kept);
  for (const auto& file : {stays, gone, changed}) ASSERT_TRUE(first.cache.read(file).header);
  ASSERT_TRUE(first.cache.save());
  EXPECT_EQ(kept_paths(), (std::set<fs::path>{stays, gone, changed}));

  fs::remove(gone);
  model("changed.gguf", std::string(200, 'c'));
  const fs::path added = model("added.gguf", "Added");
  CountingCache second;
  second.cache.keep_in(kept);
  ASSERT_TRUE(second.cache.read(added).header);
  ASSERT_TRUE(second.cache.save());
  EXPECT_EQ(kept_paths(), (std::set<fs::path>{stays, added}));
}

TEST_F(PersistentHeaderCacheTest, ABadFileMeansReadingTheModelsAgain) {
  const fs::path a = model("a.gguf", "A");
  for (std::string bytes : {std::string("{\"version\":1,\"headers\":[{\"path\":"),
                            std::string("\0\0\0"), std::string()}) {
    SCOPED_TRACE(bytes);
    write_text_file(kept, bytes);
    CountingCache run;
    run.cache.keep_in(kept);
    EXPECT_EQ(run.cache.read(a).header->name, "A");
    EXPECT_EQ(run.reads, 1);
    // And the next write puts a good file in its place.
    ASSERT_TRUE(run.cache.save());
    EXPECT_EQ(kept_paths(), (std::set<fs::path>{a}));
  }
}

TEST_F(PersistentHeaderCacheTest, AHugeFileIsNotTakenIn) {
  const fs::path a = model("a.gguf", "A");
  CountingCache first;
  first.cache.keep_in(kept);
  ASSERT_TRUE(first.cache.read(a).header);
  ASSERT_TRUE(first.cache.save());
  // A good start, and then a gigabyte (sparse, taking no disk): not read to its end.
  fs::resize_file(kept, 1ull << 30);
  CountingCache second;
  second.cache.keep_in(kept);
  EXPECT_EQ(second.cache.read(a).header->name, "A");
  EXPECT_EQ(second.reads, 1);
}

TEST_F(PersistentHeaderCacheTest, WhatWasReadInThisRunWinsOverTheFile) {
  const fs::path a = model("a.gguf", "A");
  CountingCache run;
  ASSERT_TRUE(run.cache.read(a).header);
  // A hand-edited file that names the same file, size and time with another header.
  auto entries = std::vector<CachedHeader>{{a, fs::file_size(a), fs::last_write_time(a), {}}};
  entries[0].header.version = 3;
  entries[0].header.name = "Edited";
  write_text_file(kept, format_header_cache(entries));
  run.cache.keep_in(kept);
  EXPECT_EQ(run.cache.read(a).header->name, "A");
  EXPECT_EQ(run.reads, 1);
}

}  // namespace
}  // namespace zelvoro
