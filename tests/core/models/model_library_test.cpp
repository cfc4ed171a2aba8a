/*
 * Checks which models model_library lists, in what order, with what problem text, and which one it
 * selects. The fixture makes a scratch folder pass for the executable's folder, so each test
 * writes its files there, builds the library and compares it as lines of text made by rows(). The
 * later tests cover the header cache file that listing leaves behind, and the error when the
 * executable's folder is unknown. The header cache is shared by the whole process, so a test that
 * depends on what gets read must clear it first.
 */
#include "core/models/model_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config/whole_file.h"
#include "core/models/header_cache.h"
#include "core/models/header_cache_file.h"
#include "core/platform/paths.h"
#include "support/fake_server_folder.h"
#include "support/gguf_writer.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using namespace zelvoro::testing;

class ModelLibraryTest : public ::testing::Test {
 protected:
  ModelLibraryTest() {
    // The folder is looked up at each call through this fixture, and a test may replace the
    // function before it builds a library.
    app.exe_dir = [this]() -> Result<fs::path> { return folder.path(); };
  }

  void model(const std::string& relative, const std::string& name) {
    small_model("llama", name).write(folder.path() / platform::path_from_utf8(relative));
  }
  void junk(const std::string& relative, const std::string& bytes) {
    write_text_file(folder.path() / platform::path_from_utf8(relative), bytes);
  }

  // "file: name" for each listed model, or "file: problem" for one that cannot be used; the
  // selected one is marked with "*" unless the file system's order decides which it is.
  std::vector<std::string> rows(const ModelLibrary& library, bool mark = true) {
    // With no selection the comparison is false for each index, so no line gets a "*". A selected,
    // usable model gives a line such as "*models/b.gguf: B".
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < library.models.size(); ++i) {
      const ModelInfo& m = library.models[i];
      shown.push_back((mark && library.selected == i ? "*" : "") +
                      platform::display_path(m.path.lexically_relative(folder.path())) + ": " +
                      (m.usable() ? m.name : m.problem));
    }
    return shown;
  }

  ModelLibrary library(const ServerConfig& config = {}) {
    auto built = model_library(config, app);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
    // failure the caller gets an empty library, so its own comparison fails without reading a
    // missing result.
    EXPECT_TRUE(built) << built.error();
    return built ? *built : ModelLibrary{};
  }

  ScratchFolder folder;
  AppContext app;
};

// Expected lines are written with "/". The whole line, name or problem included, goes through
// expand_path_text to match the way display_path spells paths on this platform.
std::string native(std::string text) { return expand_path_text(std::move(text), {}); }

TEST_F(ModelLibraryTest, ListsUsableModelsByNameThenTheOthers) {
  model("models/b.gguf", "Qwen 14B");
  model("models/a.gguf", "qwen 7B");
  model("models/c.GGUF", "Llama");
  model("models/d.gguf", "");
  junk("models/broken.gguf", "GGUF");
  junk("models/notes.txt", "not a model");
  junk("models/a.gguf.part", "GGUF");
  // A folder whose name ends like a model's must not be listed, and neither must the .txt and
  // .part files above.
  fs::create_directories(folder / "models" / "folder.gguf");

  // Names compare without regard to case and by the value of their numbers: "qwen 7B" comes before
  // "Qwen 14B", though plain text order would put 14 first. No model is configured and several are
  // usable, so the mark is left off.
  EXPECT_EQ(rows(library(), false), (std::vector<std::string>{
                                        native("models/d.gguf: "),  // no name: sorted by "d.gguf"
                                        native("models/c.GGUF: Llama"),
                                        native("models/a.gguf: qwen 7B"),
                                        native("models/b.gguf: Qwen 14B"),
                                        native("models/broken.gguf: 文件头不完整（文件被截断？）"),
                                    }));
}

TEST_F(ModelLibraryTest, TheModelAStartWouldUseIsMarked) {
  model("models/a.gguf", "A");
  model("models/b.gguf", "B");
  ServerConfig config;
  // A relative path has to be found from the executable's folder. The second model is configured,
  // so marking whichever is listed first would fail.
  config.model_path = "models/b.gguf";
  EXPECT_EQ(rows(library(config)),
            (std::vector<std::string>{native("models/a.gguf: A"), native("*models/b.gguf: B")}));
}

TEST_F(ModelLibraryTest, WithoutAConfiguredModelTheFoundOneIsMarked) {
  model("models/only.gguf", "Only");
  EXPECT_EQ(rows(library()), (std::vector<std::string>{native("*models/only.gguf: Only")}));
}

TEST_F(ModelLibraryTest, TheConfiguredModelsFolderIsListedToo) {
  model("models/a.gguf", "A");
  model("elsewhere/x.gguf", "X");
  model("elsewhere/y.gguf", "Y");
  model("beside.gguf", "Beside");
  ServerConfig config;
  config.model_path = platform::display_path(folder / "elsewhere" / "y.gguf");

  ModelLibrary listed = library(config);
  // The configured file brings in its whole folder, so x.gguf is listed as well, after the two
  // folders that are searched anyway.
  EXPECT_EQ(listed.folders,
            (std::vector<fs::path>{folder / "models", folder.path(), folder / "elsewhere"}));
  EXPECT_EQ(rows(listed), (std::vector<std::string>{
                              native("models/a.gguf: A"), native("beside.gguf: Beside"),
                              native("elsewhere/x.gguf: X"), native("*elsewhere/y.gguf: Y")}));
}

TEST_F(ModelLibraryTest, SplitPartsAreOneModel) {
  // The values are raw little-endian 16-bit numbers. Their length of 2 is passed because the zero
  // byte would otherwise end the string.
  small_model("llama", "Split")
      .raw_entry(gguf_string("split.count") + le32(kGgufUint16) + std::string("\2\0", 2))
      .write(folder / "models" / "s-00001-of-00002.gguf");
  GgufWriter()
      .raw_entry(gguf_string("split.no") + le32(kGgufUint16) + std::string("\1\0", 2))
      .raw_entry(gguf_string("split.count") + le32(kGgufUint16) + std::string("\2\0", 2))
      .write(folder / "models" / "s-00002-of-00002.gguf");
  // Four bytes hold no split fields, so "part 2 of 3" can come only from the file's name.
  junk("models/t-00002-of-00003.gguf", "GGUF");

  ModelLibrary listed = library();
  EXPECT_EQ(rows(listed, false),
            (std::vector<std::string>{
                native("models/s-00001-of-00002.gguf: Split"),
                native("models/t-00002-of-00003.gguf: 缺少分卷：第 1、3 部分（共 3 部分）"),
            }));
  EXPECT_EQ(listed.models[0].split_count, 2u);
}

TEST_F(ModelLibraryTest, NoModelsNoFolders) {
  ModelLibrary listed = library();
  EXPECT_TRUE(listed.models.empty());
  EXPECT_FALSE(listed.selected);
  // The models folder is named although this test does not create it.
  EXPECT_EQ(listed.folders, (std::vector<fs::path>{folder / "models", folder.path()}));
}

TEST_F(ModelLibraryTest, KeepsTheHeadersItReadInTheDataFolder) {
  // A run of its own: the process's cache may hold what other tests listed.
  header_cache().clear();
  const fs::path kept = folder / std::string(kHeaderCacheFileName);
  auto kept_paths = [&kept] {
    std::vector<fs::path> paths;
    auto bytes = read_whole_file(kept);
    // A missing or unreadable file counts as empty text, which parses to no entries, so the
    // comparison fails instead of the test crashing.
    for (const auto& entry : parse_header_cache(bytes ? *bytes : "")) paths.push_back(entry.file);
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  model("models/a.gguf", "A");
  library();
  EXPECT_EQ(kept_paths(), (std::vector<fs::path>{folder / "models" / "a.gguf"}));

  // Listed again with nothing new to read: not written.
  fs::remove(kept);
  // The model is still listed with its name, now from the headers held in memory.
  EXPECT_EQ(rows(library(), false), (std::vector<std::string>{native("models/a.gguf: A")}));
  EXPECT_FALSE(fs::exists(kept));

  model("models/b.gguf", "B");
  library();
  // The file was removed above, so a.gguf can only be back because a write puts down the known
  // headers along with the new one.
  EXPECT_EQ(kept_paths(),
            (std::vector<fs::path>{folder / "models" / "a.gguf", folder / "models" / "b.gguf"}));
}

TEST_F(ModelLibraryTest, ExecutableFolderErrorIsTheAnswer) {
  // library() expects success, so this test calls model_library itself.
  app.exe_dir = []() -> Result<fs::path> { return fail("Cannot get exe path: gone"); };
  auto built = model_library({}, app);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Cannot get exe path: gone");
}

}  // namespace
}  // namespace zelvoro
