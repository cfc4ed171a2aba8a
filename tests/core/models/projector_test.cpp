/*
 * Checks how a model file gets its projector file, from the file name test up to the whole
 * library. The table cases give choose_projector plain names and a model count, so the matching
 * rules can be tried without a disk. The later tests write files into a scratch folder and go
 * through find_projector and model_library, which have to gather those names and that count
 * themselves.
 */
#include "core/models/projector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/models/model_library.h"
#include "core/platform/paths.h"
#include "support/fake_server_folder.h"
#include "support/gguf_writer.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using namespace zelvoro::testing;

// The marker counts in upper or lower case and at the start, middle or end of the name, but the
// name must also end in .gguf: mmproj.gguf.part fails on its ending, mm-proj.gguf on the hyphen
// that splits the marker.
TEST(ProjectorNameTest, AnyGgufNamingMmproj) {
  for (const char* name : {"mmproj-F16.gguf", "MMPROJ-model.GGUF", "llava-v1.5-7b-mmproj-f16.gguf",
                           "Qwen2-VL-mmproj.gguf"}) {
    EXPECT_TRUE(is_projector_file_name(name)) << name;
  }
  for (const char* name :
       {"mmproj.gguf.part", "mmproj-F16.bin", "qwen2-vl-7b.gguf", "mm-proj.gguf", ".gguf"}) {
    EXPECT_FALSE(is_projector_file_name(name)) << name;
  }
}

struct PairCase {
  const char* label;
  std::string model;
  std::vector<std::string> projectors;
  // How many models share the folder. It decides whether a projector with a generic name may be
  // taken.
  std::size_t model_count;
  // An index into projectors, or nullopt when no projector may be given to the model.
  std::optional<std::size_t> chosen;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PairCase. A failing case then prints its label.
void PrintTo(const PairCase& row, std::ostream* out) { *out << row.label; }

class ChooseProjectorTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(ChooseProjectorTest, ByTheModelsWords) {
  const PairCase& row = GetParam();
  EXPECT_EQ(choose_projector(row.model, row.projectors, row.model_count), row.chosen);
}

// A projector is matched by the words it shares with the model: for gemma-3-12b-it the second name
// wins, as it has 12b where the first has 4b. A name without model words, such as mmproj-F16, is
// taken only if it is the sole projector and model_count is 1. With equal words the alphabetically
// first name wins, not the first in the list: bf16 sorts before f32, so index 1 is expected. The
// labels become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Folders, ChooseProjectorTest,
    ::testing::Values(
        PairCase{"none", "gemma-3-4b-it-Q4_K_M.gguf", {}, 1, std::nullopt},
        PairCase{
            "named_for_it", "gemma-3-4b-it-Q4_K_M.gguf", {"mmproj-gemma-3-4b-it-f16.gguf"}, 5, 0},
        PairCase{"generic_beside_its_only_model",
                 "Qwen3-VL-8B-Instruct-Q4_K_M.gguf",
                 {"mmproj-F16.gguf"},
                 1,
                 0},
        PairCase{"generic_among_several_models",
                 "Qwen3-VL-8B-Instruct-Q4_K_M.gguf",
                 {"mmproj-F16.gguf"},
                 2,
                 std::nullopt},
        PairCase{"another_models_projector",
                 "llama-3.2-3b-Q4.gguf",
                 {"mmproj-gemma-3-4b-f16.gguf"},
                 2,
                 std::nullopt},
        PairCase{"the_closer_size_wins",
                 "gemma-3-12b-it-Q4_K_M.gguf",
                 {"mmproj-gemma-3-4b-it-f16.gguf", "mmproj-gemma-3-12b-it-f16.gguf"},
                 2,
                 1},
        PairCase{"case_and_separators_do_not_matter",
                 "SmolVLM-256M-Instruct-Q8_0.gguf",
                 {"mmproj-qwen.gguf", "MMPROJ_smolvlm_256m_instruct_f16.gguf"},
                 2,
                 1},
        PairCase{"marker_at_the_end",
                 "llava-v1.5-7b-Q4_K.gguf",
                 {"llava-v1.5-7b-mmproj-f16.gguf", "mmproj-bakllava.gguf"},
                 2,
                 0},
        PairCase{"equal_words_take_the_first_name",
                 "gemma-3-4b-it-Q4.gguf",
                 {"mmproj-gemma-3-4b-it-f32.gguf", "mmproj-gemma-3-4b-it-bf16.gguf"},
                 1,
                 1},
        PairCase{"similar_letters_are_no_shared_word",
                 "llama-3.2-vision-Q4.gguf",
                 {"mmproj-llava.gguf", "mmproj-qwen.gguf"},
                 1,
                 std::nullopt},
        PairCase{"several_generic",
                 "Model-Q4.gguf",
                 {"mmproj-F16.gguf", "mmproj-BF16.gguf"},
                 1,
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FindProjectorTest, LooksInTheModelsOwnFolderOnly) {
  ScratchFolder folder;
  write_text_file(folder / "a" / "gemma-3-4b-Q4.gguf", "");
  write_text_file(folder / "a" / "mmproj-gemma-3-4b-f16.gguf", "");
  write_text_file(folder / "b" / "qwen-vl-Q4.gguf", "");
  // This name would fit the model in b, but it lies one folder higher, so the second lookup must
  // come back with nothing.
  write_text_file(folder / "mmproj-qwen-vl.gguf", "");
  EXPECT_EQ(find_projector(folder / "a" / "gemma-3-4b-Q4.gguf"),
            folder / "a" / "mmproj-gemma-3-4b-f16.gguf");
  EXPECT_EQ(find_projector(folder / "b" / "qwen-vl-Q4.gguf"), std::nullopt);
}

// mmproj-F16 is a generic name, given only to the one model of a folder. Counting both parts would
// make two models and leave the first part without a projector.
TEST(FindProjectorTest, TheLaterPartsOfASplitModelAreOneModel) {
  ScratchFolder folder;
  write_text_file(folder / "big-00001-of-00002.gguf", "");
  write_text_file(folder / "big-00002-of-00002.gguf", "");
  write_text_file(folder / "mmproj-F16.gguf", "");
  EXPECT_EQ(find_projector(folder / "big-00001-of-00002.gguf"), folder / "mmproj-F16.gguf");
}

TEST(ModelLibraryProjectorTest, ProjectorsAreListedApartAndGivenToTheirModels) {
  ScratchFolder folder;
  AppContext app;
  // Points the library at the scratch folder, where it finds the files under models. The lambda
  // holds a reference, so folder has to be declared before app and outlive it.
  app.exe_dir = [&folder]() -> Result<fs::path> { return folder.path(); };
  small_model("gemma3", "Gemma 3 4B").write(folder / "models" / "gemma-3-4b-it-Q4_K_M.gguf");
  small_model("llama", "Llama").write(folder / "models" / "llama-3-8b-Q4.gguf");
  small_model("clip", "").write(folder / "models" / "mmproj-gemma-3-4b-it-f16.gguf");

  auto library = model_library({}, app);
  ASSERT_TRUE(library) << library.error();
  ASSERT_EQ(library->models.size(), 2u);
  // Models are told apart by file name, so the test does not depend on the order of the list.
  for (const auto& model : library->models) {
    std::string file = platform::display_path(model.path.filename());
    if (file == "gemma-3-4b-it-Q4_K_M.gguf") {
      EXPECT_EQ(model.projector, folder / "models" / "mmproj-gemma-3-4b-it-f16.gguf");
    } else {
      // The Llama model lies beside the projector and both names contain a 3, yet that is not
      // enough for a match.
      EXPECT_EQ(model.projector, std::nullopt) << file;
    }
  }
  // This must be an ASSERT, because the next lines index the first element.
  ASSERT_EQ(library->projectors.size(), 1u);
  EXPECT_EQ(library->projectors[0].path, folder / "models" / "mmproj-gemma-3-4b-it-f16.gguf");
  EXPECT_GT(library->projectors[0].file_size, 0u);
}

}  // namespace
}  // namespace zelvoro
