/*
 * Checks that the autostart setting reaches the system and is read back, first on a bare place and
 * then through the whole program. The place tests call `apply_autostart_setting` with a scratch
 * folder or registry key and compare what `read_autostart_entry` finds. The session tests, on
 * Linux only, save a configuration through `handle_command` and then call `apply_launch_settings`
 * as a launch would. Both halves agree on one rule: the entry belongs to the copy it names, and
 * switching off removes only one's own.
 */
#include "core/autostart/autostart_setting.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/autostart/autostart_entry.h"
#include "core/autostart/launch_settings.h"
#include "core/commands/command_handler.h"
#include "core/config/config_file.h"
#include "core/config/server_config_json.h"
#include "core/paths/app_paths.h"
#include "core/platform/process.h"
#include "core/server/server_process.h"
#include "core/webui/webui_server.h"
#include "support/fake_server_folder.h"
#include "support/recording_emitter.h"
#include "support/user_environment.h"

#ifdef _WIN32
#include <windows.h>

#include "core/platform/wide_text_win32.h"
#endif

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using zelvoro::testing::ScratchFolder;

// A place of the test's own: a scratch folder on Linux, a scratch key on Windows (removed after),
// never the user's real autostart entries.
class TestPlace {
 public:
  TestPlace() {
#ifdef _WIN32
    // The random number keeps test runs at the same time from sharing, and deleting, one key.
    place_.registry_key = L"Software\\ZelvoroTests\\Run-" + std::to_wstring(std::random_device{}());
#else
    // Only a path: the folder is not made here, so writing the entry has to create it.
    place_.folder = scratch_ / "autostart";
#endif
  }
  ~TestPlace() {
#ifdef _WIN32
    // The result is ignored, because a test that wrote no entry leaves no key to delete.
    RegDeleteTreeW(HKEY_CURRENT_USER, place_.registry_key.c_str());
#endif
  }
  // Hands out a reference, valid as long as this object lives.
  const AutostartPlace& place() const { return place_; }

 private:
  ScratchFolder scratch_;
  AutostartPlace place_;
};

// What the entry holds when it starts `program`.
std::string expected_entry(const fs::path& program) {
#ifdef _WIN32
  // The Run key command is wide text, while `read_autostart_entry` answers UTF-8, so it is
  // converted for the comparison.
  return platform::utf8_from_wide(run_key_command(program));
#else
  return desktop_entry_text(program);
#endif
}

class AutostartPlaceTest : public ::testing::Test {
 protected:
  TestPlace test_place_;
  // Bound to a member of `test_place_`, which therefore has to be declared first. `folder_`
  // likewise comes before the two paths built from it.
  const AutostartPlace& place_ = test_place_.place();
  ScratchFolder folder_;
  fs::path program_ = folder_ / ("zelvoro" + std::string(platform::kExecutableSuffix));
  fs::path other_program_ =
      folder_ / "other" / ("zelvoro" + std::string(platform::kExecutableSuffix));
};

TEST_F(AutostartPlaceTest, OnWritesTheEntryAndOffRemovesIt) {
  // A place without an entry reads as nullopt, not as an empty text.
  EXPECT_EQ(read_autostart_entry(place_), std::nullopt);
  ASSERT_TRUE(apply_autostart_setting(place_, program_, true));
  EXPECT_EQ(read_autostart_entry(place_), expected_entry(program_));

  ASSERT_TRUE(apply_autostart_setting(place_, program_, false));
  EXPECT_EQ(read_autostart_entry(place_), std::nullopt);
  ASSERT_TRUE(apply_autostart_setting(place_, program_, false)) << "nothing to remove is fine";
}

TEST_F(AutostartPlaceTest, OnAgainNamesWhereTheProgramIsNow) {
  ASSERT_TRUE(apply_autostart_setting(place_, other_program_, true));
  // Switching on does not ask whose entry is there: the other copy's is replaced. Only switching
  // off looks at the owner.
  ASSERT_TRUE(apply_autostart_setting(place_, program_, true));
  EXPECT_EQ(read_autostart_entry(place_), expected_entry(program_));
}

TEST_F(AutostartPlaceTest, OffLeavesAnotherCopysEntryAlone) {
  ASSERT_TRUE(apply_autostart_setting(place_, other_program_, true));
  // Succeeds although nothing is removed: the entry names `other_program_`, so it is not this
  // copy's to delete.
  ASSERT_TRUE(apply_autostart_setting(place_, program_, false));
  EXPECT_EQ(read_autostart_entry(place_), expected_entry(other_program_));
}

TEST_F(AutostartPlaceTest, DescribesWhereTheEntryIs) {
  std::string where = describe_autostart_place(place_);
#ifdef _WIN32
  EXPECT_TRUE(where.starts_with("HKEY_CURRENT_USER\\Software\\ZelvoroTests\\Run-")) << where;
  EXPECT_TRUE(where.ends_with(" (Zelvoro)")) << where;
  EXPECT_EQ(describe_autostart_place(default_autostart_place({}).value()),
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run (Zelvoro)");
#else
  EXPECT_EQ(where, platform::display_path(place_.folder / "zelvoro.desktop"));
  // With `HOME` as the one variable given, the folder falls back to `.config` below it, so /home/u
  // gives /home/u/.config/autostart.
  auto standard = default_autostart_place(zelvoro::testing::environment_of({{"HOME", "/home/u"}}));
  ASSERT_TRUE(standard) << standard.error();
  EXPECT_EQ(standard->folder, fs::path("/home/u/.config/autostart"));
#endif
}

#ifndef _WIN32
TEST_F(AutostartPlaceTest, AFolderThatCannotBeMadeIsAnError) {
  zelvoro::testing::write_text_file(folder_ / "file", "");
  // The parent of this folder is a plain file, so creating the folder fails whatever rights the
  // user running the tests has.
  AutostartPlace blocked{folder_ / "file" / "autostart", {}};
  auto written = apply_autostart_setting(blocked, program_, true);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("Cannot create"), std::string::npos) << written.error();
}

// The running copy's setting: config.json's `start_with_session` decides, the environment names
// the user's folders. Linux only: on Windows the place is the real Run key.
class SessionSettingTest : public ::testing::Test {
 protected:
  // The members' initializers have run before this body, so `program_dir_` and `events_` already
  // hold their values although they are declared further down.
  SessionSettingTest() {
    context_.app.events = events_;
    // The lambda keeps its own copy of the path.
    context_.app.exe_dir = [dir = program_dir_]() -> Result<fs::path> { return dir; };
    context_.app.environment =
        zelvoro::testing::user_environment(folder_ / "config", folder_ / "data");
    fs::create_directories(program_dir_);
  }

  // Saves through the command the settings page uses, so that the entry is written as a side
  // effect of the save. The diagnostics on stderr are captured and dropped to keep the test output
  // quiet.
  Result<nlohmann::ordered_json> save(bool start_with_session, bool start_server_on_launch) {
    ServerConfig config;
    config.start_with_session = start_with_session;
    config.start_server_on_launch = start_server_on_launch;
    ::testing::internal::CaptureStderr();
    auto answer = handle_command(context_, "save_config", {{"configJson", config_to_json(config)}});
    ::testing::internal::GetCapturedStderr();
    return answer;
  }

  ScratchFolder folder_;
  fs::path program_dir_ = folder_ / "program";
  fs::path entry_ = folder_ / "config" / "autostart" / "zelvoro.desktop";
  std::shared_ptr<zelvoro::testing::RecordingEmitter> events_ =
      std::make_shared<zelvoro::testing::RecordingEmitter>();
  ServerProcess server_;
  WebUiServer webui_;
  // Declared after `server_` and `webui_`, which it refers to, so that it is destroyed before
  // them.
  CommandContext context_{AppContext{}, server_, webui_};
};

TEST_F(SessionSettingTest, SavingTheSettingWritesAndRemovesTheEntry) {
  ASSERT_TRUE(save(true, false));
  ASSERT_TRUE(fs::exists(entry_));
  // The path comes from `exe_dir`, not from the test binary that is really running.
  EXPECT_EQ(zelvoro::testing::read_text_file(entry_), desktop_entry_text(program_dir_ / "zelvoro"));
  EXPECT_TRUE(load_config(program_dir_ / "config.json").start_with_session);

  ASSERT_TRUE(save(false, false));
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(load_config(program_dir_ / "config.json").start_with_session);
}

TEST_F(SessionSettingTest, AnEntryThatCannotBeWrittenFailsTheSave) {
  // A file takes the name of the autostart folder, so the folder cannot be made and the error
  // travels up through the save, each level putting its own text in front.
  zelvoro::testing::write_text_file(folder_ / "config" / "autostart", "a file in the way");
  auto answer = save(true, false);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("保存配置失败: 无法写入自动启动项: Cannot create "))
      << answer.error();
}

TEST_F(SessionSettingTest, AtLaunchTheEntryIsWrittenAgainForThisCopy) {
  ASSERT_TRUE(save(true, false));
  // The stored setting stays true while its entry is gone; the launch has to restore it from
  // config.json alone.
  fs::remove(entry_);
  apply_launch_settings(context_.app, server_);
  EXPECT_EQ(zelvoro::testing::read_text_file(entry_), desktop_entry_text(program_dir_ / "zelvoro"));
  EXPECT_TRUE(events_->payloads("status-event").empty()) << "the server starts only when asked";
}

TEST_F(SessionSettingTest, AtLaunchTheServerStartsWhenAsked) {
  ASSERT_TRUE(save(false, true));
  apply_launch_settings(context_.app, server_);
  EXPECT_FALSE(fs::exists(entry_));
  // No server program in this folder: the start is made, and fails as a start does.
  ASSERT_TRUE(events_->wait_for("status-event", "stopped"));
  auto logs = events_->logs();
  // Must stop the test when it fails, as the next lines index the first two logs.
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[0], "[启动] 正在后台启动 llama-server...");
  EXPECT_TRUE(logs[1].starts_with("[启动错误] ")) << logs[1];
}

TEST_F(SessionSettingTest, AtLaunchNothingHappensByDefault) {
  // Nothing was saved before, so this call meets no config.json: it writes the defaults, in which
  // both settings are off.
  apply_launch_settings(context_.app, server_);
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_TRUE(events_->events().empty());
  EXPECT_TRUE(fs::exists(program_dir_ / "config.json")) << "the first start writes the defaults";
}
#endif

}  // namespace
}  // namespace zelvoro
