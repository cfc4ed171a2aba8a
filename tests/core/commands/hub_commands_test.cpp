/*
 * Runs the commands that search a model hub, list its files, and download, delete and size models,
 * then checks the JSON they answer and the files they leave. Network questions go through
 * start_background_command and come back through a promise; the others go through handle_command
 * and answer in the call itself. A download does both: the command answers an id at once, while
 * progress arrives as download-event entries in the shared recorder. A test therefore has to wait
 * for the state "done" before it looks at the models folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "core/commands/command_handler.h"
#include "core/config/config_file.h"
#include "core/downloads/model_hub.h"
#include "core/platform/paths.h"
#include "core/server/server_process.h"
#include "core/webui/webui_server.h"
#include "support/fake_server_folder.h"
#include "support/recording_emitter.h"
#include "support/scoped_environment.h"
#include "support/scratch_folder.h"
#include "support/stand_in_hub.h"
#include "support/tiny_model.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zelvoro::testing;

constexpr const char* kRepository = "zelvoro-test/tiny-GGUF";

// The hub's whole stock. The counts in the tests below (one repository, one file, one listed
// model) rest on this list, so an addition here changes them.
std::vector<HubRepository> repositories() {
  HubRepository repository;
  repository.id = kRepository;
  repository.downloads = 10;
  // The tiny model's real bytes, so that the downloaded file can be listed, selected and measured
  // like a model. The F16 in the name is what hub_files is expected to answer as the quantization.
  repository.files = {HubFile::from_bytes("tiny-F16.gguf", whole_file(tiny_model_file()))};
  return {repository};
}

// The download page's commands as the page calls them, against the stand-in hub named by
// HF_ENDPOINT in the program's environment (never the real hub).
class HubCommandsTest : public ::testing::Test {
 protected:
  // The lambdas capture `this` and read folder and hub when they are called, not here. context.app
  // is filled in before the ModelHub is constructed, because it is handed over at that point.
  HubCommandsTest() {
    context.app.exe_dir = [this]() -> Result<fs::path> { return folder.path(); };
    context.app.events = recorder;
    // Variables other than HF_ENDPOINT read as unset, so settings of the machine that runs the
    // tests do not get in through this hook.
    context.app.environment = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "HF_ENDPOINT") return hub.endpoint();
      return std::nullopt;
    };
    ModelHubSettings settings;
    settings.job.space_margin_floor = 1 << 20;
    model_hub = std::make_unique<ModelHub>(context.app, net::make_http_client(), settings);
    context.hub = model_hub.get();
  }

  // Drops what the command writes to stderr, which keeps refused calls out of the test log.
  // GoogleTest allows one stderr capture at a time, so this must not be called while another is
  // open.
  Result<nlohmann::ordered_json> run(std::string_view name, const json& arguments) {
    ::testing::internal::CaptureStderr();
    auto result = handle_command(context, name, arguments);
    ::testing::internal::GetCapturedStderr();
    return result;
  }

  // Starts a command that answers later and waits for its answer.
  Result<nlohmann::ordered_json> run_later(std::string_view name, const json& arguments) {
    // Shared between this function and the callback: if the wait below gives up, a late answer
    // still finds a live promise to fill.
    auto promise = std::make_shared<std::promise<Result<nlohmann::ordered_json>>>();
    auto answer = promise->get_future();
    bool started = start_background_command(context, name, arguments, [promise](auto result) {
      promise->set_value(std::move(result));
    });
    // ASSERT_TRUE cannot be used in a function that returns a value. If the command is not
    // started, the local promise keeps the future pending, so the full 60 seconds pass before "no
    // answer".
    EXPECT_TRUE(started);
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return fail("no answer");
    }
    return answer.get();
  }

  // Scans the whole record rather than its last entry, so a state reached before this call still
  // counts and events of other downloads are passed over.
  bool wait_for_download(const std::string& id, const std::string& state) {
    return recorder->wait_until([&](const auto& events) {
      for (const auto& event : events) {
        if (event.name == "download-event" && event.payload["id"] == id &&
            event.payload["state"] == state) {
          return true;
        }
      }
      return false;
    });
  }

  StandInHub hub{repositories()};
  ScratchFolder folder;
  ServerProcess server;
  WebUiServer webui;
  std::shared_ptr<RecordingEmitter> recorder = std::make_shared<RecordingEmitter>();
  CommandContext context{AppContext{}, server, webui};
  std::unique_ptr<ModelHub> model_hub;
};

// The return value alone is tested, so the callbacks are empty. list_downloads is answered through
// run in a later test.
TEST_F(HubCommandsTest, OnlyTheNetworkCommandsRunInTheBackground) {
  EXPECT_FALSE(start_background_command(context, "get_status", json::object(), [](auto) {}));
  EXPECT_FALSE(start_background_command(context, "list_downloads", json::object(), [](auto) {}));
}

TEST_F(HubCommandsTest, SearchAnswersTheRepositories) {
  auto answer = run_later("hub_search", {{"query", "tiny"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["endpoint"], hub.endpoint());
  ASSERT_EQ((*answer)["repositories"].size(), 1u);
  EXPECT_EQ((*answer)["repositories"][0]["id"], kRepository);
  EXPECT_EQ((*answer)["repositories"][0]["downloads"], 10);
  EXPECT_EQ((*answer)["repositories"][0]["license"], "mit");

  // Bad arguments do not stop the command from starting: run_later expects a true return, so a
  // missing or 300-character query has to be refused through the callback.
  EXPECT_FALSE(run_later("hub_search", json::object()));
  EXPECT_FALSE(run_later("hub_search", {{"query", std::string(300, 'a')}}));
}

TEST_F(HubCommandsTest, FilesCarryTheVerdictAndWhatItWasMeasuredAgainst) {
  install_fake_server(folder.path());
#ifndef _WIN32
  // Must outlive the hub_files call. The 6144 MiB free become 6144 << 20 = 6442450944 in gpu_free
  // below, room enough for the tiny model to get the verdict "gpu".
  ScopedEnvironment device("FAKE_LLAMA_DEVICE", "Vulkan0: gpu (8192 MiB, 6144 MiB free)");
#endif
  // The ":F16" suffix picks a quantization and sets `asked` on the matching file; it is not part
  // of the repository id, as the page address below shows.
  auto answer = run_later("hub_files", {{"repo", std::string(kRepository) + ":F16"}});
  ASSERT_TRUE(answer) << answer.error();
  const auto& files = (*answer)["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["file"], "tiny-F16.gguf");
  EXPECT_EQ(files[0]["quantization"], "F16");
  EXPECT_EQ(files[0]["asked"], true);
  EXPECT_EQ(files[0]["recommended"], true);
  EXPECT_EQ(files[0]["present"], false);
  EXPECT_EQ(files[0]["cache_known"], true);
  EXPECT_EQ((*answer)["facts"]["architecture"], "llama");
  EXPECT_EQ((*answer)["page"], hub.endpoint() + "/" + kRepository);
  const auto& machine = (*answer)["machine"];
  // A new configuration leaves the context to the server ("自动"): the estimate takes the
  // model's trained length, as the server does.
  EXPECT_EQ(machine["context_size"], 0);
  // Checked before the comparison below, so that two zeros cannot pass as a match.
  EXPECT_GT(files[0]["context_tokens"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(files[0]["context_tokens"], (*answer)["facts"]["context_length"]);
  EXPECT_GT(machine["ram_total"].get<std::uint64_t>(), 0u);
#ifndef _WIN32
  EXPECT_EQ(machine["gpu_known"], true);
  EXPECT_EQ(machine["gpu_free"], 6144ull << 20);
  EXPECT_EQ(files[0]["fit"], "gpu");
#endif
}

// No fake server is installed here. An unknown GPU is answered as null, not as 0 bytes free, with
// the reason in gpu_problem.
TEST_F(HubCommandsTest, FilesTellWhenTheGpuIsNotKnown) {
  auto answer = run_later("hub_files", {{"repo", kRepository}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["machine"]["gpu_known"], false);
  EXPECT_EQ((*answer)["machine"]["gpu_free"], nullptr);
  EXPECT_FALSE((*answer)["machine"]["gpu_problem"].get<std::string>().empty());
  EXPECT_NE((*answer)["files"][0]["fit"], "gpu");
}

TEST_F(HubCommandsTest, FilesRefuseWhatIsNoRepository) {
  auto refused = run_later("hub_files", {{"repo", "../../etc/passwd"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(hub.hub_requests().empty());
  auto missing = run_later("hub_files", {{"repo", "nobody/nothing"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
}

TEST_F(HubCommandsTest, DownloadListsTheModelAndAClickSelectsIt) {
  auto started = run("download_model", {{"repo", kRepository}, {"file", "tiny-F16.gguf"}});
  ASSERT_TRUE(started) << started.error();
  std::string id = (*started)["id"];
  ASSERT_TRUE(wait_for_download(id, "done"));

  auto downloads = run("list_downloads", json::object());
  ASSERT_TRUE(downloads);
  ASSERT_EQ(downloads->size(), 1u);
  EXPECT_EQ((*downloads)[0]["state"], "done");
  EXPECT_EQ((*downloads)[0]["repo"], kRepository);

  auto library = run("list_models", json::object());
  ASSERT_TRUE(library);
  ASSERT_EQ((*library)["models"].size(), 1u);
  std::string path = (*library)["models"][0]["path"];
  EXPECT_EQ(path, platform::display_path(folder / "models" / "tiny-F16.gguf"));
  // The listed path is absolute, yet config.json receives it relative to the program's folder, as
  // models/tiny-F16.gguf.
  ASSERT_TRUE(run("select_model", {{"path", path}}));
  EXPECT_EQ(load_config(folder / "config.json").model_path,
            platform::display_path(fs::path("models") / "tiny-F16.gguf"));
}

// No download exists in this test, so "0123" is an unknown id. The other calls leave out an
// argument, pass a number for a string, or name a file outside the repository with "..".
TEST_F(HubCommandsTest, DownloadControlsNameTheDownload) {
  EXPECT_FALSE(run("pause_download", {{"id", "0123"}}));
  EXPECT_FALSE(run("resume_download", json::object()));
  EXPECT_FALSE(run("cancel_download", {{"id", 5}}));
  EXPECT_FALSE(run("download_model", {{"repo", kRepository}}));
  EXPECT_FALSE(run("download_model", {{"repo", kRepository}, {"file", "../x.gguf"}}));
}

TEST_F(HubCommandsTest, DeleteRemovesOnlyModelsOfTheModelsFolders) {
  write_text_file(folder / "models" / "a-00001-of-00002.gguf", "x");
  write_text_file(folder / "models" / "a-00002-of-00002.gguf", "x");
  write_text_file(folder / "models" / "b.gguf", "x");
  write_text_file(folder / "models" / "notes.txt", "x");
  write_text_file(folder / "elsewhere" / "c.gguf", "x");

  // Naming the second part removes both: the parts of a split model are deleted together,
  // whichever one is given.
  auto deleted =
      run("delete_model",
          {{"path", platform::display_path(folder / "models" / "a-00002-of-00002.gguf")}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ((*deleted)["deleted"].size(), 2u);
  EXPECT_FALSE(fs::exists(folder / "models" / "a-00001-of-00002.gguf"));
  EXPECT_TRUE(fs::exists(folder / "models" / "b.gguf"));

  // In turn: a model outside the models folders, a file that is no model, a file that does not
  // exist, and the models folder itself.
  for (const fs::path& refused : {folder / "elsewhere" / "c.gguf", folder / "models" / "notes.txt",
                                  folder / "models" / "missing.gguf", folder / "models"}) {
    EXPECT_FALSE(run("delete_model", {{"path", platform::display_path(refused)}})) << refused;
  }
  EXPECT_TRUE(fs::exists(folder / "elsewhere" / "c.gguf"));
  EXPECT_TRUE(fs::exists(folder / "models" / "notes.txt"));
}

TEST_F(HubCommandsTest, EstimateIsTheSettingsFigure) {
  ASSERT_TRUE(run("download_model", {{"repo", kRepository}, {"file", "tiny-F16.gguf"}}));
  // This test has a single download, so the latest event is enough and its id need not be
  // compared.
  ASSERT_TRUE(recorder->wait_until([](const auto& events) {
    return !events.empty() && events.back().payload["state"] == "done";
  }));
  auto estimate =
      run("estimate_memory", {{"path", "models/tiny-F16.gguf"}, {"context_size", 1000}});
  ASSERT_TRUE(estimate) << estimate.error();
  auto library = run("list_models", json::object());
  const auto& model = (*library)["models"][0];
  EXPECT_EQ((*estimate)["context_tokens"], 1000);
  EXPECT_EQ((*estimate)["weights"], model["file_size"]);
  // Weights plus the KV cache: the file size and 1000 tokens times the model's bytes per token.
  EXPECT_EQ((*estimate)["total"],
            model["file_size"].get<std::uint64_t>() +
                1000 * model["kv_cache_bytes_per_token"].get<std::uint64_t>());
  // A context size of 0 stands for the model's trained length; -1 is refused as an argument.
  auto trained = run("estimate_memory", {{"path", "models/tiny-F16.gguf"}, {"context_size", 0}});
  ASSERT_TRUE(trained);
  EXPECT_EQ((*trained)["context_tokens"], model["context_length"]);
  EXPECT_FALSE(run("estimate_memory", {{"path", "models/tiny-F16.gguf"}, {"context_size", -1}}));
  // Four bytes that start like a GGUF file but hold no header. The command still succeeds and
  // answers null instead of a figure.
  write_text_file(folder / "models" / "broken.gguf", "GGUF");
  auto broken = run("estimate_memory", {{"path", "models/broken.gguf"}, {"context_size", 10}});
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->is_null());
}

}  // namespace
}  // namespace zelvoro
