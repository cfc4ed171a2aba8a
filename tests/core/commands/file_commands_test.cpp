/*
 * Checks the commands that tell and open the places of the program's files, for a portable and an
 * installed copy. The bool parameter picks the layout: the fixture puts a marker file into the
 * program folder for an installed copy, and the commands find the layout from there. Portable
 * copies keep everything in the program folder, while installed ones use the user's config and
 * data folders. `RecordingOpener` takes the browser's place, so the tests compare the addresses it
 * was given.
 */
#include "core/commands/file_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/commands/command_handler.h"
#include "core/config/config_file.h"
#include "core/logs/log_rotation.h"
#include "core/paths/app_paths.h"
#include "core/paths/layout.h"
#include "core/platform/paths.h"
#include "core/server/server_process.h"
#include "core/webui/url_opener.h"
#include "core/webui/webui_server.h"
#include "support/fake_server_folder.h"
#include "support/user_environment.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelvoro::testing::ScratchFolder;

// Stands in for the browser: notes each address and reports success. The lock lets a command open
// on one thread while the test reads on another.
class RecordingOpener : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    return {};
  }
  // Returns a copy made under the lock, so the caller's list does not change with later calls.
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

// A copy in scratch/program; installed when `installed`, with the user's folders in scratch.
class FileCommandsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The marker has to exist before the first command runs, since the layout follows from it. Its
  // text is empty: its presence is what counts.
  FileCommandsTest() {
    fs::create_directories(program_);
    if (installed()) {
      zelvoro::testing::write_text_file(program_ / std::string(kInstalledMarkerName), "");
    }
    context_.app.exe_dir = [dir = program_]() -> Result<fs::path> { return dir; };
    context_.app.url_opener = opener_;
    // The same folders are given for both layouts, so a portable copy that used them by mistake
    // would show up in the paths.
    context_.app.environment =
        zelvoro::testing::user_environment(scratch_ / "config", scratch_ / "data");
  }

  bool installed() const { return GetParam(); }
  fs::path user_config() const { return scratch_ / "config" / platform::kUserFolderName; }
  fs::path user_data() const { return scratch_ / "data" / platform::kUserFolderName; }
  std::string shown(const fs::path& path) const { return platform::display_path(path); }

  Result<nlohmann::ordered_json> run(std::string_view name,
                                     const json& arguments = json::object()) {
    return handle_command(context_, name, arguments);
  }

  ScratchFolder scratch_;
  fs::path program_ = scratch_ / "program";
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  ServerProcess server_;
  WebUiServer webui_;
  CommandContext context_{AppContext{}, server_, webui_};
};

TEST_P(FileCommandsTest, TheSettingsPageLearnsWhereEachFileIs) {
  auto answer = run("get_app_paths");
  ASSERT_TRUE(answer) << answer.error();
  const auto& paths = *answer;
  EXPECT_EQ(paths["program_dir"], shown(program_));
  if (installed()) {
    EXPECT_EQ(paths["layout"], "installed");
    EXPECT_EQ(paths["config_file"], shown(user_config() / "config.json"));
    // The order matters: the user's own models folder comes before the one in the program folder.
    // A portable copy lists its models folder and then the program folder itself.
    EXPECT_EQ(paths["model_dirs"],
              json::array({shown(user_data() / "models"), shown(program_ / "models")}));
    EXPECT_EQ(paths["webui_dir"], shown(program_ / "webui"));
    EXPECT_EQ(paths["log_dir"], shown(user_data() / "logs"));
    EXPECT_EQ(paths["conversation_dir"], shown(user_data() / "conversations"));
  } else {
    EXPECT_EQ(paths["layout"], "portable");
    EXPECT_EQ(paths["config_file"], shown(program_ / "config.json"));
    EXPECT_EQ(paths["model_dirs"], json::array({shown(program_ / "models"), shown(program_)}));
    EXPECT_EQ(paths["webui_dir"], shown(program_ / "webui"));
    EXPECT_EQ(paths["log_dir"], shown(program_ / "logs"));
    EXPECT_EQ(paths["conversation_dir"], shown(program_ / "conversations"));
  }
  // The place of the entry differs by platform, so only its presence is checked here.
  EXPECT_FALSE(paths["autostart_entry"].get<std::string>().empty());
  // Asking for the paths opens nothing.
  EXPECT_EQ(std::vector<std::string>(), opener_->urls());
}

TEST_P(FileCommandsTest, OpenFolderOpensTheNamedFolderAndMakesAUsersFolder) {
  for (const char* name : {"config", "models", "logs", "conversations"}) {
    auto answer = run("open_folder", {{"folder", name}});
    ASSERT_TRUE(answer) << name << ": " << answer.error();
    EXPECT_EQ(*answer, "opened");
  }
  // For a portable copy both names mean the program folder, so "config" opens that folder itself.
  fs::path base = installed() ? user_data() : program_;
  fs::path config = installed() ? user_config() : program_;
  EXPECT_EQ(opener_->urls(),
            (std::vector<std::string>{
                platform::file_url(config), platform::file_url(base / "models"),
                platform::file_url(base / "logs"), platform::file_url(base / "conversations")}));
  // Neither folder existed before: `open_folder` made them, so the file manager has something to
  // show.
  EXPECT_TRUE(fs::is_directory(base / "models"));
  EXPECT_TRUE(fs::is_directory(base / "logs"));
}

TEST_P(FileCommandsTest, AnInstalledProgramFolderIsNeverWritten) {
  ASSERT_TRUE(run("open_folder", {{"folder", "webui"}}));
  // The address is handed over in both layouts, even when the installed copy has no such folder.
  EXPECT_EQ(opener_->urls(), std::vector<std::string>{platform::file_url(program_ / "webui")});
  // Portable: the folder is the user's to fill; installed: the package's, left as it is.
  EXPECT_EQ(fs::exists(program_ / "webui"), !installed());
}

TEST_P(FileCommandsTest, OnlyTheKnownFoldersOpen) {
  // The argument is a name from a fixed list, not a path. Absolute and relative paths, the empty
  // text, a number and the wrong case are all refused as an invalid argument.
  for (const json& folder : {json("/etc"), json("../config"), json(""), json(3), json("CONFIG")}) {
    auto answer = run("open_folder", {{"folder", folder}});
    ASSERT_FALSE(answer) << folder;
    EXPECT_TRUE(answer.error().starts_with("invalid argument `folder` of command `open_folder`: "))
        << answer.error();
  }
  EXPECT_FALSE(run("open_folder"));
  EXPECT_TRUE(opener_->urls().empty());
}

TEST_P(FileCommandsTest, OpenLogFileOpensTheNewestSession) {
  fs::path logs = (installed() ? user_data() : program_) / "logs";
  // Before the first log there is nothing to open, so the error names the folder where logs would
  // be.
  auto none = run("open_log_file");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "还没有日志文件: " + shown(logs));

  // Two sessions whose names differ in their time stamp; the one with the later stamp has to be
  // opened.
  zelvoro::testing::write_text_file(logs / current_part_file("server-20260101-080000-000"), "a\n");
  zelvoro::testing::write_text_file(logs / current_part_file("server-20260301-080000-000"), "b\n");
  auto answer = run("open_log_file");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(opener_->urls(), std::vector<std::string>{platform::file_url(
                                 logs / current_part_file("server-20260301-080000-000"))});
}

TEST_P(FileCommandsTest, TheServersOwnPageOpensAtTheStoredAddressAsABrowserHereReachesIt) {
  ServerConfig config;
  config.host = "0.0.0.0";
  config.api_port = 9123;
  // Asks the program for the location, since config.json lies in a different folder in each
  // layout.
  ASSERT_TRUE(write_config(config, config_file_location(context_.app)));
  auto answer = run("open_server_page");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "http://127.0.0.1:9123/");
  EXPECT_EQ(opener_->urls(), std::vector<std::string>{"http://127.0.0.1:9123/"});

  // A copy without an opener has to answer with an error instead of calling through the null
  // pointer.
  context_.app.url_opener = nullptr;
  auto refused = run("open_server_page");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to open browser: no browser service");
}

// Runs each of the six tests twice, so the suite has twelve: false is the portable copy and true
// the installed one.
INSTANTIATE_TEST_SUITE_P(Layouts, FileCommandsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "installed" : "portable"; });

}  // namespace
}  // namespace zelvoro
