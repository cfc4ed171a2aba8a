/*
 * Checks where the program's configuration, data, models, web pages, logs, conversations and
 * presets live in a portable and in an installed layout. The table-driven part hands
 * resolve_app_paths a program folder, a layout and the user's folders directly. The later tests go
 * through app_paths and the helpers built on an AppContext, whose exe_dir and environment are
 * replaced so that the folders come from the test. Table rows hold placeholders, which the fixture
 * expands against its scratch folder both to make folders beforehand and to form the expected
 * values. The failure cases show that app_paths reports an error while config_file_location still
 * gives a usable relative name.
 */
#include "core/paths/app_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/paths.h"
#include "support/fake_server_folder.h"
#include "support/user_environment.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using zelvoro::testing::ScratchFolder;

// Paths written with "/" and the placeholders {P} (the program folder), {C} and {D} (Zelvoro's
// folders among the user's configuration and data folders).
struct PathsCase {
  // Becomes part of the test's name through the lambda at the end of the suite, so it may hold
  // only letters, digits and underscores, and each row needs its own.
  const char* name;
  Layout layout;
  std::vector<std::string> entries;  // folders made before resolving, relative to the scratch
  std::string config_file;
  std::string data_dir;
  // In the order they are expected; the comparison fails if the same folders come back in another
  // order.
  std::vector<std::string> model_dirs;
  std::string webui_dir;
  std::string log_dir;
  std::string conversation_dir;
  std::string presets_file;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of a dump of its bytes.
void PrintTo(const PathsCase& row, std::ostream* out) { *out << row.name; }

class ResolvePathsTest : public ::testing::TestWithParam<PathsCase> {
 protected:
  // Turns a row's text into a real path below the scratch folder: "{D}/models" becomes the scratch
  // path followed by "/data/zelvoro/models". Values go in with forward slashes, so the result can
  // be compared with shown() on Windows too.
  std::string expand(std::string text) const {
    auto replace = [&text](const std::string& token, const fs::path& value) {
      // Replaces just the first occurrence of a token, which is enough while a row's text holds
      // one placeholder; a repeated one would stay in the path.
      if (auto at = text.find(token); at != std::string::npos) {
        text.replace(at, token.size(), value.generic_string());
      }
    };
    replace("{P}", program_);
    replace("{C}", user_.config);
    replace("{D}", user_.data);
    return text;
  }
  std::string shown(const fs::path& path) const { return path.generic_string(); }

  // Must stay the first member: program_ and user_ are initialised from it, and members are
  // initialised in the order of their declaration.
  ScratchFolder scratch_;
  fs::path program_ = scratch_ / "program";
  // These already end in Zelvoro's own folder name, because resolve_app_paths takes the final
  // folders and not the bases they lie in.
  UserFolders user_{scratch_ / "config" / "zelvoro", scratch_ / "data" / "zelvoro"};
};

TEST_P(ResolvePathsTest, PutsEachFileWhereTheLayoutSays) {
  const auto& row = GetParam();
  // Has to happen before resolving, since the installed layout picks its webui folder by whether
  // the user's data folder has one. The program folder is not made here: the layout is passed in
  // rather than detected.
  for (const auto& entry : row.entries) fs::create_directories(expand(entry));
  AppPaths paths = resolve_app_paths(program_, row.layout, user_);
  EXPECT_EQ(paths.layout, row.layout);
  EXPECT_EQ(paths.program_dir, program_);
  EXPECT_EQ(shown(paths.config_file), expand(row.config_file));
  EXPECT_EQ(shown(paths.data_dir), expand(row.data_dir));
  // Both lists are turned into plain strings, so one comparison covers their length, content and
  // order, and a failure prints readable paths.
  std::vector<std::string> models;
  for (const auto& dir : paths.model_dirs) models.push_back(shown(dir));
  std::vector<std::string> expected_models;
  for (const auto& dir : row.model_dirs) expected_models.push_back(expand(dir));
  EXPECT_EQ(models, expected_models);
  EXPECT_EQ(shown(paths.webui_dir), expand(row.webui_dir));
  EXPECT_EQ(shown(paths.log_dir), expand(row.log_dir));
  EXPECT_EQ(shown(paths.conversation_dir), expand(row.conversation_dir));
  EXPECT_EQ(shown(paths.presets_file), expand(row.presets_file));
}

// The portable row makes {D}/webui to show that it is ignored there. The two installed rows differ
// only in that folder: without it webui_dir is {P}/webui, with it {D}/webui, and the other results
// stay the same.
INSTANTIATE_TEST_SUITE_P(Layouts, ResolvePathsTest,
                         ::testing::Values(PathsCase{"portable_keeps_everything_beside_the_program",
                                                     Layout::kPortable,
                                                     {"{D}/webui"},
                                                     "{P}/config.json",
                                                     "{P}",
                                                     {"{P}/models", "{P}"},
                                                     "{P}/webui",
                                                     "{P}/logs",
                                                     "{P}/conversations",
                                                     "{P}/presets.json"},
                                           PathsCase{"installed_uses_the_users_folders",
                                                     Layout::kInstalled,
                                                     {},
                                                     "{C}/config.json",
                                                     "{D}",
                                                     {"{D}/models", "{P}/models"},
                                                     "{P}/webui",
                                                     "{D}/logs",
                                                     "{D}/conversations",
                                                     "{D}/presets.json"},
                                           PathsCase{"installed_prefers_the_users_own_webui",
                                                     Layout::kInstalled,
                                                     {"{D}/webui"},
                                                     "{C}/config.json",
                                                     "{D}",
                                                     {"{D}/models", "{P}/models"},
                                                     "{D}/webui",
                                                     "{D}/logs",
                                                     "{D}/conversations",
                                                     "{D}/presets.json"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy whose program folder carries the installed marker, with the user's folders in the
// scratch folder.
class InstalledCopyTest : public ::testing::Test {
 protected:
  // The marker is an empty file, so its presence alone has to select the installed layout,
  // although the program folder is writable. The environment gets the base folders "config" and
  // "data"; the program's own folder name is added by the code under test.
  void SetUp() override {
    fs::create_directories(program_);
    zelvoro::testing::write_text_file(program_ / std::string(kInstalledMarkerName), "");
    app_.exe_dir = [program = program_]() -> Result<fs::path> { return program; };
    app_.environment = zelvoro::testing::user_environment(scratch_ / "config", scratch_ / "data");
  }

  // Walks the program folder recursively, so a file written into a subfolder would show up as
  // well. Names are relative to program_. The iteration order is unspecified, so a caller
  // expecting several names would have to sort them first.
  std::vector<std::string> program_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(program_)) {
      names.push_back(entry.path().lexically_relative(program_).generic_string());
    }
    return names;
  }

  ScratchFolder scratch_;
  fs::path program_ = scratch_ / "program";
  AppContext app_;
};

TEST_F(InstalledCopyTest, EveryoneGetsTheUsersFolders) {
  fs::path config = scratch_ / "config" / platform::kUserFolderName;
  fs::path data = scratch_ / "data" / platform::kUserFolderName;
  auto paths = app_paths(app_);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->layout, Layout::kInstalled);
  // The user's own models come before those shipped beside the program.
  EXPECT_EQ(model_folders(app_).value(),
            (std::vector<fs::path>{data / "models", program_ / "models"}));
  EXPECT_EQ(webui_folder(app_).value(), program_ / "webui");
  EXPECT_EQ(log_folder(app_).value(), data / "logs");

  // Must come before config_file_location: resolving the paths and asking for the other folders
  // has created nothing, and config_file_location is the call that makes the configuration folder.
  EXPECT_FALSE(fs::exists(config));
  EXPECT_EQ(config_file_location(app_), config / "config.json");
  EXPECT_TRUE(fs::is_directory(config)) << "the folder is there for the first write";
  // The marker from SetUp is still the single entry, so none of the calls above wrote into the
  // program folder.
  EXPECT_EQ(program_entries(), std::vector<std::string>{std::string(kInstalledMarkerName)});
}

#ifdef _WIN32
// On POSIX the password database names a home folder even without HOME.
TEST_F(InstalledCopyTest, UnknownUserFoldersAreAnError) {
  // No variable is set at all, so not even the profile folder can serve as a fallback.
  app_.environment = zelvoro::testing::environment_of({});
  auto paths = app_paths(app_);
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error(),
            "Cannot find the user's folders: the user's profile folder is not known (USERPROFILE "
            "is not set)");
  // The location has no way to report the error, so it falls back to a bare name relative to the
  // current folder; model_folders passes the same error on.
  EXPECT_EQ(config_file_location(app_), fs::path("config.json"));
  EXPECT_EQ(model_folders(app_).error(), paths.error());
}
#endif

// The scratch folder is writable and has no marker, which makes it portable; the empty environment
// then does no harm, because all paths lie in the program folder.
TEST(PortableCopyTest, NeedsNoUserFolders) {
  ScratchFolder program;
  AppContext app;
  app.exe_dir = [folder = program.path()]() -> Result<fs::path> { return folder; };
  app.environment = zelvoro::testing::environment_of({});
  auto paths = app_paths(app);
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->layout, Layout::kPortable);
  EXPECT_EQ(config_file_location(app), program / "config.json");
}

// The text from exe_dir comes through unchanged, with no prefix added.
TEST(PortableCopyTest, AnUnknownProgramFolderIsAnError) {
  AppContext app;
  app.exe_dir = []() -> Result<fs::path> { return fail("Cannot get exe path: gone"); };
  EXPECT_EQ(app_paths(app).error(), "Cannot get exe path: gone");
  EXPECT_EQ(config_file_location(app), fs::path("config.json"));
}

}  // namespace
}  // namespace zelvoro
