/*
 * Tests how model files become the entries that a router preset can carry. The base name is taken
 * from the file name and the path is checked for characters a preset value cannot hold.
 * served_models then builds on such rules for a whole library: it gives each model a unique name,
 * leaves out what cannot be served and reports why. The tests work on paths alone and create no
 * files.
 */
#include "core/router/served_names.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/paths.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

// Goes through the platform's conversion because a path built from a plain string on Windows would
// be read in the system's code page, which breaks the Chinese names.
fs::path utf8(const std::string& text) { return platform::path_from_utf8(text); }

// Only the path is set. With no problem and no projector, the model counts as usable until a test
// adds one.
ModelInfo usable(const std::string& path) {
  ModelInfo model;
  model.path = utf8(path);
  return model;
}

struct BaseNameCase {
  const char* label;
  const char* file;
  const char* name;
};

class ServedBaseNameTest : public ::testing::TestWithParam<BaseNameCase> {};

TEST_P(ServedBaseNameTest, IsTheFileNameAsThePresetCanCarryIt) {
  EXPECT_EQ(served_base_name(utf8("/models/" + std::string(GetParam().file))), GetParam().name);
}

// The extension goes first and the blanks after it: "  spaced  .gguf" becomes "  spaced  " and
// then "spaced". Only one extension is removed, each forbidden character becomes one underscore,
// and a name that would match a reserved section falls back to "model".
INSTANTIATE_TEST_SUITE_P(
    Files, ServedBaseNameTest,
    ::testing::Values(BaseNameCase{"plain", "Qwen3-4B-Q4_K_M.gguf", "Qwen3-4B-Q4_K_M"},
                      BaseNameCase{"extension in capitals", "tiny.GGUF", "tiny"},
                      BaseNameCase{"split model", "big-Q8_0-00001-of-00003.gguf", "big-Q8_0"},
                      BaseNameCase{"chinese", "模型 甲.gguf", "模型 甲"},
                      BaseNameCase{"colon would become a tag", "llama:7b.gguf", "llama_7b"},
                      BaseNameCase{"brackets end a section", "a[b]c.gguf", "a_b_c"},
                      BaseNameCase{"control character", "tab\there.gguf", "tab_here"},
                      BaseNameCase{"blanks at the ends", "  spaced  .gguf", "spaced"},
                      BaseNameCase{"only the extension", ".gguf.gguf", ".gguf"},
                      BaseNameCase{"the router's own section", "*.gguf", "model"},
                      BaseNameCase{"the default section", "default.gguf", "model"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "split model"
      // becomes "split_model". Labels must stay different after this change, because duplicate
      // test names are refused.
      std::string name = info.param.label;
      for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

struct PathCase {
  const char* label;
  const char* path;
  bool servable;
};

class PresetPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PresetPathTest, OnlyPathsAPresetValueCanHoldAreServed) {
  // An empty result means that no problem was found, hence the negation.
  EXPECT_EQ(!preset_path_problem(utf8(GetParam().path)).has_value(), GetParam().servable);
}

// A semicolon or hash counts anywhere in the path, folder names included, while blanks matter only
// at the two ends.
INSTANTIATE_TEST_SUITE_P(
    Paths, PresetPathTest,
    ::testing::Values(PathCase{"plain", "/home/user/models/tiny.gguf", true},
                      PathCase{"blanks and chinese inside", "/home/user/我的 模型/a b.gguf", true},
                      PathCase{"semicolon starts a comment", "/home/user/a;b/tiny.gguf", false},
                      PathCase{"hash starts a comment", "/home/user/#1/tiny.gguf", false},
                      PathCase{"line end", "/home/user/a\nb/tiny.gguf", false},
                      PathCase{"carriage return", "/home/user/a\rb/tiny.gguf", false},
                      PathCase{"leading blank", " /home/user/tiny.gguf", false},
                      PathCase{"trailing blank", "/home/user/tiny.gguf ", false}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(ServedModelsTest, EqualNamesAreNumberedByFolderThenPathAndStayPut) {
  // The order of the folders is the priority: a file in an earlier folder gets the plain name
  // first.
  std::vector<fs::path> folders{utf8("/user/models"), utf8("/app/models"), utf8("/elsewhere")};
  // Listed in the display order, which does not decide who keeps a name.
  std::vector<ModelInfo> models{usable("/elsewhere/tiny.gguf"), usable("/app/models/tiny.gguf"),
                                usable("/user/models/tiny.gguf"), usable("/app/models/tiny-2.gguf"),
                                usable("/app/models/other.gguf")};
  auto served = served_models(models, folders);
  ASSERT_EQ(served.size(), 5u);
  // Looked up by path, so the test does not depend on the order in which the models are returned.
  std::map<std::string, std::string> by_path;
  // Generic form: the same slashes on every platform.
  for (const auto& model : served) by_path[model.path.generic_string()] = model.name;
  EXPECT_EQ(by_path["/user/models/tiny.gguf"], "tiny");
  // A file that is called "tiny-2" keeps its own name; the numbered ones go around it.
  EXPECT_EQ(by_path["/app/models/tiny-2.gguf"], "tiny-2");
  // The second "tiny" would be "tiny-2", but a file already has that name, so it takes 3 and the
  // next one takes 4.
  EXPECT_EQ(by_path["/app/models/tiny.gguf"], "tiny-3");
  EXPECT_EQ(by_path["/elsewhere/tiny.gguf"], "tiny-4");
  EXPECT_EQ(by_path["/app/models/other.gguf"], "other");

  // Another order of the same library gives the same names.
  std::reverse(models.begin(), models.end());
  // Stable names matter here because the display order may change while the library stays the
  // same.
  for (const auto& model : served_models(models, folders)) {
    EXPECT_EQ(model.name, by_path[model.path.generic_string()]);
  }
}

TEST(ServedModelsTest, UnusableAndUnservableModelsAreLeftOutWithTheirReason) {
  ModelInfo broken = usable("/models/broken.gguf");
  broken.problem = "不是 GGUF 文件";
  std::vector<ModelInfo> models{usable("/models/ok.gguf"), broken, usable("/models/a;b.gguf")};
  std::vector<std::pair<fs::path, std::string>> left_out;
  // The third argument collects each path that was refused together with the reason; the calls
  // above do without it.
  auto served = served_models(models, {utf8("/models")}, &left_out);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].name, "ok");
  ASSERT_EQ(left_out.size(), 1u) << "an unusable model has its own problem already";
  EXPECT_EQ(left_out[0].first, utf8("/models/a;b.gguf"));
  // The reason must show the character that is in the way.
  EXPECT_NE(left_out[0].second.find(";"), std::string::npos);
}

TEST(ServedModelsTest, AProjectorGoesWithItsModelWhereThePresetCanCarryItsPath) {
  ModelInfo seeing = usable("/models/gemma/gemma.gguf");
  seeing.projector = utf8("/models/gemma/mmproj-gemma.gguf");
  ModelInfo half_blind = usable("/models/odd/odd.gguf");
  // The model's own path is fine; only the hash in the projector's path cannot go into a preset.
  half_blind.projector = utf8("/models/odd/mmproj#1.gguf");
  std::vector<std::pair<fs::path, std::string>> left_out;
  auto served = served_models({seeing, half_blind, usable("/models/plain.gguf")}, {utf8("/models")},
                              &left_out);
  ASSERT_EQ(served.size(), 3u);
  std::map<std::string, std::optional<fs::path>> projectors;
  for (const auto& model : served) projectors[model.name] = model.projector;
  EXPECT_EQ(projectors["gemma"], utf8("/models/gemma/mmproj-gemma.gguf"));
  // The model is still served, without the projector its preset could not name.
  EXPECT_EQ(projectors["odd"], std::nullopt);
  EXPECT_EQ(projectors["plain"], std::nullopt);
  ASSERT_EQ(left_out.size(), 1u);
  // The entry names the projector's file, not the model's, since the model itself is served.
  EXPECT_EQ(left_out[0].first, utf8("/models/odd/mmproj#1.gguf"));
}

}  // namespace
}  // namespace zelvoro
