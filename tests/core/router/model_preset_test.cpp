/*
 * Checks how a configuration, a back end's name and a list of models become the preset text for a
 * router, and how that text is stored. The first tests build a ServerConfig in memory and look at
 * what preset_text returns: a `[*]` section with the general settings, then one section per model
 * with its path and whatever is set for it alone. The last test writes real files into a scratch
 * folder.
 */
#include "core/router/model_preset.h"

#include <gtest/gtest.h>

#include "core/platform/paths.h"
#include "support/fake_server_folder.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

// The tests rely on the order: `tiny` comes first, and index 1 is the model whose name and path
// are not ASCII and whose path holds a blank.
std::vector<ServedModel> two_models() {
  return {{"tiny", platform::path_from_utf8("/models/tiny.gguf")},
          {"模型", platform::path_from_utf8("/models/我的 模型.gguf")}};
}

// The model lines of the two models, as this platform writes their paths.
const std::string kTiny =
    "model = " + platform::display_path(platform::path_from_utf8("/models/tiny.gguf")) + "\n";
const std::string kOther =
    "model = " + platform::display_path(platform::path_from_utf8("/models/我的 模型.gguf")) + "\n";

TEST(PresetTextTest, AutomaticSettingsAreLeftToTheServerAndTheRestGoesToEveryModel) {
  ServerConfig config;  // a new configuration: automatic context and layers
  // The whole text is compared here, so a stray `ctx-size` or `n-gpu-layers` line would fail the
  // test.
  EXPECT_EQ(preset_text(config, "vulkan", two_models()),
            "version = 1\n\n"
            "[*]\n"
            "batch-size = 512\n"
            "temp = 0.1\n"
            "top-p = 0.7\n"
            "repeat-penalty = 1.05\n"
            "threads = 4\n"
            "\n[tiny]\n" +
                kTiny + "\n[模型]\n" + kOther);
}

TEST(PresetTextTest, NumbersAndModelSettingsAreWrittenWhereTheyDifferFromTheServersChoice) {
  ServerConfig config;
  config.context_size = 8192;
  config.gpu_layers = 20;
  // 0 and -1 are set values and are written, as `0` and `auto`; nullopt below writes no line at
  // all.
  config.model_settings["tiny"] = {.context_size = 0u, .gpu_layers = -1};
  config.model_settings["模型"] = {.context_size = 2048u, .gpu_layers = std::nullopt};
  config.model_settings["gone"] = {.context_size = 1u, .gpu_layers = 1};
  std::string text = preset_text(config, "vulkan", two_models());
  EXPECT_NE(text.find("[*]\nctx-size = 8192\nn-gpu-layers = 20\n"), std::string::npos) << text;
  // A model's own "自动" must undo the general number.
  EXPECT_NE(text.find("[tiny]\n" + kTiny + "ctx-size = 0\nn-gpu-layers = auto\n"),
            std::string::npos)
      << text;
  // This section is the last one; the added line end lets the blank line match at the end of the
  // text and so proves that no layers line follows ctx-size.
  EXPECT_NE((text + "\n").find("[模型]\n" + kOther + "ctx-size = 2048\n\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("gone"), std::string::npos) << "settings of a model that is not served";
}

TEST(PresetTextTest, TheCpuBackEndAndModelsThatFellBackUseNoGpu) {
  ServerConfig config;
  config.gpu_layers = 99;
  config.model_settings["tiny"] = {.context_size = std::nullopt, .gpu_layers = 10};
  std::string cpu = preset_text(config, "cpu", two_models());
  EXPECT_NE(cpu.find("threads = 4\ndevice = none\n"), std::string::npos) << cpu;
  EXPECT_EQ(cpu.find("n-gpu-layers"), std::string::npos) << cpu;

  std::string fell_back = preset_text(config, "vulkan", two_models(), {"tiny"});
  EXPECT_NE(fell_back.find("[tiny]\n" + kTiny + "device = none\n"), std::string::npos) << fell_back;
  // Searched with its number, since the general `n-gpu-layers = 99` line is still in the text.
  EXPECT_EQ(fell_back.find("n-gpu-layers = 10"), std::string::npos) << fell_back;
  EXPECT_NE(fell_back.find("[*]\nn-gpu-layers = 99\n"), std::string::npos) << fell_back;
}

TEST(PresetTextTest, AModelsVisionProjectorIsItsMmproj) {
  auto models = two_models();
  models[1].projector = platform::path_from_utf8("/models/mmproj 模型.gguf");
  std::string text = preset_text(ServerConfig{}, "cpu", models);
  EXPECT_NE((text + "\n")
                .find("[模型]\n" + kOther + "mmproj = " +
                      platform::display_path(platform::path_from_utf8("/models/mmproj 模型.gguf")) +
                      "\n\n"),
            std::string::npos)
      << text;
  // First and last match being equal means exactly one line; the check above rules out that there
  // is none.
  EXPECT_EQ(text.find("mmproj ="), text.rfind("mmproj =")) << "only the model that has one";
}

TEST(PresetFileTest, IsWrittenWholeAndReplacedOnTheNextWrite) {
  testing::ScratchFolder folder;
  // `logs` does not exist yet, so the call has to create it.
  auto first = write_preset_file(folder.path() / "logs", "first\n");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "router-models.ini");
  auto second = write_preset_file(folder.path() / "logs", "second\n");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(testing::read_text_file(*second), "second\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "logs")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"router-models.ini"}) << "no temporary file left";
}

}  // namespace
}  // namespace zelvoro
