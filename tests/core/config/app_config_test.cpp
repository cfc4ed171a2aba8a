#include "core/config/app_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/commands/command_handler.h"
#include "core/config/config_encoding.h"
#include "core/config/config_file.h"
#include "core/config/default_config_text.h"
#include "core/config/server_config_json.h"
#include "core/platform/paths.h"
#include "core/server/server_process.h"
#include "core/webui/webui_server.h"
#include "support/fake_server_folder.h"
#include "support/other_user.h"
#include "support/recording_emitter.h"
#include "support/user_environment.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using testing::default_text_with;
using testing::kGbkConfigText;
using testing::RecordedEvent;
using testing::ScratchFolder;

std::string decode_config_error() { return decode_config_bytes(kGbkConfigText).error(); }

// A portable copy in a scratch folder; what the page would be told is recorded.
class AppConfigTest : public ::testing::Test {
 protected:
  AppConfigTest() {
    app.events = events;
    app.exe_dir = [dir = folder.path()]() -> Result<fs::path> { return dir; };
  }

  // What the user was told: the "[配置]" lines and the toasts, in order.
  std::vector<RecordedEvent> told() const {
    std::vector<RecordedEvent> found;
    for (const auto& event : events->events()) {
      if (event.name == "config-notice-event" ||
          (event.name == "log-event" && event.payload.get<std::string>().starts_with("[配置]"))) {
        found.push_back(event);
      }
    }
    return found;
  }

  static std::vector<RecordedEvent> notice(const std::string& text) {
    return {{"log-event", "[配置] " + text}, {"config-notice-event", text}};
  }

  ScratchFolder folder;
  std::shared_ptr<testing::RecordingEmitter> events = std::make_shared<testing::RecordingEmitter>();
  AppContext app;
};

// The settings page loads config.json each time it is shown, a start loads it too: a problem
// that lasts is told once, a new one again.
TEST_F(AppConfigTest, AProblemIsToldOnceForAsLongAsItLasts) {
  folder.write("config.json", kGbkConfigText);
  fs::create_directory(folder / "config.json.bak");
  EXPECT_EQ(load_app_config(app), ServerConfig{});
  EXPECT_EQ(load_app_config(app), ServerConfig{});
  auto first = told();
  ASSERT_EQ(first.size(), 2u);
  std::string text = first[1].payload.get<std::string>();
  EXPECT_TRUE(text.starts_with("config.json 无法使用 (the file is not valid UTF-8 text")) << text;
  EXPECT_NE(text.find("也无法另存为 " + platform::display_path(folder / "config.json.bak")),
            std::string::npos)
      << text;
  EXPECT_EQ(folder.read("config.json"), kGbkConfigText) << "no copy kept, so the file stays";

  fs::remove(folder / "config.json.bak");
  EXPECT_EQ(load_app_config(app), ServerConfig{});  // now kept as the backup: a new story
  EXPECT_EQ(load_app_config(app), ServerConfig{});  // and the defaults are fine
  auto all = told();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(std::vector<RecordedEvent>(all.begin() + 2, all.end()),
            notice("config.json 无法使用 (" + decode_config_error() + ")，已另存为 " +
                   platform::display_path(folder / "config.json.bak") + "；现在使用默认设置"));
  EXPECT_EQ(folder.read("config.json.bak"), kGbkConfigText);
}

// The loads at start-up (the start-up settings, a start with the session) come before the page
// has subscribed to the events: what they told is told again when the page first asks for the
// settings, and only then.
TEST_F(AppConfigTest, WhatWasToldBeforeThePageListenedIsToldAgainOnce) {
  folder.write("config.json", kGbkConfigText);
  fs::create_directory(folder / "config.json.bak");
  (void)load_app_config(app);
  ASSERT_EQ(told().size(), 2u);
  std::vector<RecordedEvent> first = told();

  ServerProcess server;
  WebUiServer webui;
  CommandContext context{app, server, webui};
  ASSERT_TRUE(handle_command(context, "get_config", nlohmann::json::object()));
  ASSERT_TRUE(handle_command(context, "get_config", nlohmann::json::object()));
  std::vector<RecordedEvent> expected = first;
  expected.insert(expected.end(), first.begin(), first.end());
  EXPECT_EQ(told(), expected);
}

// A refused save is told in the log and as a toast, besides the command's own answer that the
// settings page shows.
TEST_F(AppConfigTest, ARefusedSaveIsToldAsWellAsAnswered) {
  folder.write("config.json", testing::kDefaultConfigText);
  fs::permissions(folder / "config.json",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ServerProcess server;
  WebUiServer webui;
  CommandContext context{app, server, webui};
  auto answer =
      handle_command(context, "save_config", {{"configJson", config_to_json(ServerConfig{})}});
  fs::permissions(folder / "config.json", fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(answer);
  std::string refusal = "保存配置失败: config.json 是只读文件 (" +
                        platform::display_path(folder / "config.json") +
                        ")，设置没有保存；取消它的只读属性后再保存";
  EXPECT_EQ(answer.error(), refusal);
  EXPECT_EQ(told(), notice(refusal));
  EXPECT_EQ(folder.read("config.json"), testing::kDefaultConfigText);
}

#ifndef _WIN32
// A portable folder its user cannot write (here: root's, 0755) is run as an installed copy.
// Its settings are not dropped: they are taken into the user's own config.json once, and the
// user is told where they are saved from now on and why.
TEST_F(AppConfigTest, AFolderThatCannotBeWrittenHandsItsSettingsOverOnce) {
  if (!testing::can_run_as_other_user()) GTEST_SKIP() << "needs root to become another user";
  const std::string settings = default_text_with("\"vulkan\"", "\"cpu\"");
  fs::create_directories(folder / "program");
  folder.write("program/config.json", settings);
  fs::create_directories(folder / "user");
  ASSERT_EQ(::chown((folder / "user").c_str(), testing::kOtherUser, testing::kOtherUser), 0);
  app.exe_dir = [dir = folder / "program"]() -> Result<fs::path> { return dir; };
  app.environment = testing::user_environment(folder / "user" / "config", folder / "user" / "data");

  auto seen = testing::run_as_other_user([&] {
    std::string backends;
    for (int load = 0; load < 2; ++load) backends += load_app_config(app).backend + " ";
    std::string lines;
    for (const auto& event : told()) lines += event.name + " " + event.payload.dump() + "\n";
    return backends + "\n" + lines;
  });
  ASSERT_TRUE(seen);
  fs::path user_file = folder / "user" / "config" / "zelvoro" / "config.json";
  std::string text = "程序所在的文件夹 " + platform::display_path(folder / "program") +
                     " 无法写入：设置已从其中的 config.json 读入，从现在起保存在 " +
                     platform::display_path(user_file);
  EXPECT_EQ(*seen, "cpu cpu \nlog-event " + nlohmann::json("[配置] " + text).dump() +
                       "\nconfig-notice-event " + nlohmann::json(text).dump() + "\n");
  EXPECT_EQ(testing::read_text_file(user_file), settings);
  EXPECT_EQ(folder.read("program/config.json"), settings);
}
#endif

}  // namespace
}  // namespace zelvoro
