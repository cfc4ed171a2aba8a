/*
 * Checks the commands that list, inspect and select models and report memory, using small GGUF
 * files written into a scratch folder. Calls go through the fixture's run into handle_command. The
 * state they share is config.json in that folder: tests seed it with write_config before a command
 * and read it back with saved_config afterwards. A bad file is treated in two ways: inspect_model
 * succeeds and describes the problem, while select_model fails and leaves the saved choice alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/commands/command_handler.h"
#include "core/config/config_file.h"
#include "core/platform/paths.h"
#include "core/server/server_process.h"
#include "core/webui/webui_server.h"
#include "support/fake_server_folder.h"
#include "support/gguf_writer.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zelvoro::testing;

class ModelCommandsTest : public ::testing::Test {
 protected:
  ModelCommandsTest() {
    // Makes the scratch folder the program's folder, so its config.json and models folder are the
    // ones the commands work on, and relative model paths start there.
    context.app.exe_dir = [this]() -> Result<fs::path> { return folder.path(); };
  }

  // Calling it with the name alone sends an empty object, which is how a test leaves out every
  // argument.
  Result<nlohmann::ordered_json> run(std::string_view name,
                                     const json& arguments = json::object()) {
    ::testing::internal::CaptureStderr();
    auto result = handle_command(context, name, arguments);
    stderr_text = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // Loads the file again on each call, so a test sees what reached the disk and not a record held
  // in memory.
  ServerConfig saved_config() { return load_config(folder / "config.json"); }

  ScratchFolder folder;
  ServerProcess server;
  WebUiServer webui;
  CommandContext context{AppContext{}, server, webui};
  std::string stderr_text;
};

TEST_F(ModelCommandsTest, ListAnswersFoldersAndModelsWithTheSelectedOneMarked) {
  small_model("llama", "Alpha").write(folder / "models" / "a.gguf");
  small_model("qwen2", "Beta").write(folder / "models" / "b.gguf");
  ServerConfig config;
  // Relative with a forward slash, while the listing answers absolute paths: the selected mark has
  // to come from comparing the resolved files, not the two texts.
  config.model_path = "models/b.gguf";
  ASSERT_TRUE(write_config(config, folder / "config.json"));

  auto answer = run("list_models");
  ASSERT_TRUE(answer) << answer.error();
  // The order matters in this comparison: the models folder comes first, then the program's folder
  // itself.
  EXPECT_EQ((*answer)["folders"], json::array({platform::display_path(folder / "models"),
                                               platform::display_path(folder.path())}));
  // The indexes below rely on a.gguf being listed ahead of b.gguf.
  const auto& models = (*answer)["models"];
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0]["name"], "Alpha");
  EXPECT_EQ(models[0]["selected"], false);
  EXPECT_EQ(models[1]["name"], "Beta");
  EXPECT_EQ(models[1]["selected"], true);
  EXPECT_EQ(models[1]["path"], platform::display_path(folder / "models" / "b.gguf"));
  EXPECT_EQ(models[1]["file"], "b.gguf");
  EXPECT_EQ(models[1]["architecture"], "qwen2");
  EXPECT_EQ(models[1]["quantization"], "Q8_0");
  EXPECT_EQ(models[1]["context_length"], 4096);
  EXPECT_EQ(models[1]["block_count"], 4);
  // One more than the 4 of block_count, so the two figures cannot stand in for each other.
  EXPECT_EQ(models[1]["offloadable_layers"], 5);
  EXPECT_EQ(models[1]["head_count_kv"], 2);
  EXPECT_EQ(models[1]["chat_template"], true);
  EXPECT_EQ(models[1]["usable"], true);
  EXPECT_EQ(models[1]["problem"], "");
  EXPECT_EQ(models[1]["file_size"], fs::file_size(folder / "models" / "b.gguf"));
  // 4 layers x 2 KV heads x (32 + 32) wide x 2 bytes.
  EXPECT_EQ(models[1]["kv_cache_bytes_per_token"], 1024);
}

TEST_F(ModelCommandsTest, InspectResolvesLikeTheStart) {
  small_model("llama", "Alpha").write(folder / "models" / "a.gguf");
  write_text_file(folder / "models" / "broken.gguf", "GGUF");

  auto relative = run("inspect_model", {{"path", "models/a.gguf"}});
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ((*relative)["name"], "Alpha");
  EXPECT_EQ((*relative)["path"], platform::display_path(folder / "models" / "a.gguf"));

  // A file that cannot be read as a model, or is not there at all, is still a successful answer
  // here; the caller has to look at `usable` and `problem`.
  auto broken = run("inspect_model", {{"path", "models/broken.gguf"}});
  ASSERT_TRUE(broken) << broken.error();
  EXPECT_EQ((*broken)["usable"], false);
  EXPECT_EQ((*broken)["problem"], "文件头不完整（文件被截断？）");

  auto missing = run("inspect_model", {{"path", "models/gone.gguf"}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ((*missing)["problem"], "文件不存在");

  // A null path is a wrong type and fails the command. It is not taken as a path left out, which
  // the next test shows to be valid.
  auto wrong = run("inspect_model", {{"path", nullptr}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid argument `path` of command `inspect_model`: expected a string");
}

// Two usable models exist and the configuration names the second, so answering Beta shows that the
// saved path decides and not the first file found.
TEST_F(ModelCommandsTest, InspectWithoutAPathIsTheModelAStartWouldUse) {
  small_model("llama", "Alpha").write(folder / "models" / "a.gguf");
  small_model("llama", "Beta").write(folder / "models" / "b.gguf");
  ServerConfig config;
  config.model_path = "models/b.gguf";
  ASSERT_TRUE(write_config(config, folder / "config.json"));
  auto answer = run("inspect_model");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["name"], "Beta");
}

// An empty path asks for a search. The same call is made before and after the file appears, so the
// first, empty result must not be remembered.
TEST_F(ModelCommandsTest, InspectOfAnEmptyPathIsTheModelTheSearchFinds) {
  auto none = run("inspect_model", {{"path", ""}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["problem"], "没有找到模型文件");
  EXPECT_EQ((*none)["usable"], false);

  small_model("llama", "Only").write(folder / "models" / "only.gguf");
  auto found = run("inspect_model", {{"path", ""}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["name"], "Only");
}

TEST_F(ModelCommandsTest, SelectKeepsThePathRelativeInsideTheFolderAndAbsoluteOutside) {
  // A second scratch folder outside the program's folder, for the case where the path has to be
  // saved in full.
  ScratchFolder elsewhere;
  small_model("llama", "Alpha").write(folder / "models" / "a.gguf");
  small_model("llama", "Far").write(elsewhere / "far.gguf");
  ServerConfig before;
  // A marker value: select_model must change model_path within the existing record, not write a
  // fresh one.
  before.api_port = 9999;
  ASSERT_TRUE(write_config(before, folder / "config.json"));

  auto inside =
      run("select_model", {{"path", platform::display_path(folder / "models" / "a.gguf")}});
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ((*inside)["name"], "Alpha");
  EXPECT_EQ(saved_config().model_path, platform::display_path(fs::path("models") / "a.gguf"));
  EXPECT_EQ(saved_config().api_port, 9999);  // the rest of the record is kept

  auto outside = run("select_model", {{"path", platform::display_path(elsewhere / "far.gguf")}});
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_EQ(saved_config().model_path, platform::display_path(elsewhere / "far.gguf"));
}

TEST_F(ModelCommandsTest, SelectRefusesWhatCannotBeUsed) {
  write_text_file(folder / "models" / "broken.gguf", "<html>");
  ServerConfig before;
  // This file is never created; the name is compared as text at the end to show that none of the
  // three refusals touched config.json.
  before.model_path = "kept.gguf";
  ASSERT_TRUE(write_config(before, folder / "config.json"));

  auto broken = run("select_model", {{"path", "models/broken.gguf"}});
  ASSERT_FALSE(broken);
  // Content that starts like a web page gets its own message, apart from the one for a truncated
  // header.
  EXPECT_EQ(broken.error(), "选择模型失败: 不是 GGUF 模型文件（是一个网页，下载地址可能不对）");
  auto missing = run("select_model", {{"path", "models/gone.gguf"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "选择模型失败: 文件不存在");
  auto wrong = run("select_model", {{"path", 7}});
  ASSERT_FALSE(wrong);
  // Argument errors come without the prefix that failed selections carry, since the type is
  // refused before the model is looked at.
  EXPECT_EQ(wrong.error(), "invalid argument `path` of command `select_model`: expected a string");
  EXPECT_EQ(saved_config().model_path, "kept.gguf");
}

// The figures depend on the machine, so the test checks their relation: a total above zero and no
// more available than that.
TEST_F(ModelCommandsTest, SystemMemoryAnswersBothFigures) {
  auto answer = run("get_system_memory");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_GT((*answer)["total_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_LE((*answer)["available_bytes"].get<std::uint64_t>(),
            (*answer)["total_bytes"].get<std::uint64_t>());
}

}  // namespace
}  // namespace zelvoro
