/*
 * Checks where the server program and the model file are looked for, and in which order.
 * `LocateTest` builds a scratch folder, points `exe_dir` at it and turns a search result into one
 * text, a path or an error. Two tables of layouts run through it, one for `find_llama_server` and
 * one for `find_model`, and separate tests cover an unknown executable folder and an installed
 * copy. The files are empty, so the searches here are decided by names and places alone.
 */
#include "core/server/locate.h"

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

// A folder layout beside the "executable" and what the search should give. Entries ending in
// "/" are folders, the others empty files; "{D}" stands for the executable folder, "{exe}" for
// the platform's program file name.
struct LayoutCase {
  const char* name;
  // Paths are relative to the scratch folder, and an empty list leaves that folder bare.
  std::vector<std::string> entries;
  std::string configured;  // llama_path or model_path
  std::string expected;    // the path found, or the whole error text
};

// Used for entries, settings and expected texts alike, so that one table serves each platform and
// scratch folder.
std::string expand(const std::string& text, const fs::path& folder) {
  return zelvoro::testing::expand_path_text(text, folder);
}

class LocateTest : public ::testing::Test {
 protected:
  // Also sets `exe_dir`, so a test that wants another executable folder must set it after this
  // call.
  void build(const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
      fs::path path = folder_.path() / platform::path_from_utf8(expand(entry, folder_.path()));
      // A trailing slash is the only sign of a folder, which lets a row create a folder named like
      // a model, such as `models/x.gguf/`.
      if (entry.ends_with("/")) {
        fs::create_directories(path);
      } else {
        zelvoro::testing::write_text_file(path, "");
      }
    }
    // The path is captured by value, so the function does not depend on `folder_` itself.
    app_.exe_dir = [folder = folder_.path()]() -> Result<fs::path> { return folder; };
  }

  // Folding path and error into one text lets a single `expected` field cover both, and a wrong
  // kind of result shows up as a plain text difference.
  std::string outcome(const Result<fs::path>& found) {
    return found ? platform::display_path(*found) : found.error();
  }

  ScratchFolder folder_;
  AppContext app_;
};

class FindServerTest : public LocateTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FindServerTest, FindsTheProgramByTheRules) {
  build(GetParam().entries);
  ServerConfig config;
  config.llama_path = expand(GetParam().configured, folder_.path());
  EXPECT_EQ(outcome(find_llama_server(config, app_)), expand(GetParam().expected, folder_.path()));
}

// The order is the configured path, then `llama/`, then the executable's own folder. A configured
// path that exists is taken unchecked, even a folder; one that is missing is skipped without an
// error. A relative one is not tried beside the executable, so `only-here/server` is not found
// although it lies there. The error lists the two fixed candidates and leaves out the configured
// path.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FindServerTest,
    ::testing::Values(
        LayoutCase{"in_llama_folder", {"llama/{exe}"}, "", "{D}/llama/{exe}"},
        LayoutCase{"llama_folder_wins", {"llama/{exe}", "{exe}"}, "", "{D}/llama/{exe}"},
        LayoutCase{"beside_the_executable", {"{exe}"}, "", "{D}/{exe}"},
        LayoutCase{"configured_path_wins",
                   {"custom/server", "llama/{exe}"},
                   "{D}/custom/server",
                   "{D}/custom/server"},
        LayoutCase{
            "missing_configured_path_passed_over", {"llama/{exe}"}, "{D}/gone", "{D}/llama/{exe}"},
        LayoutCase{
            "configured_folder_taken_as_is", {"somewhere/"}, "{D}/somewhere", "{D}/somewhere"},
        LayoutCase{"relative_configured_path_not_tried_beside_the_executable",
                   {"only-here/server"},
                   "only-here/server",
                   "{exe} not found. Looked in:\n  {D}/llama/{exe}\n  {D}/{exe}"},
        LayoutCase{"nothing_found_lists_both_candidates",
                   {"models/"},
                   "{D}/gone",
                   "{exe} not found. Looked in:\n  {D}/llama/{exe}\n  {D}/{exe}"}),
    [](const auto& info) { return std::string(info.param.name); });

class FindModelTest : public LocateTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FindModelTest, FindsTheModelByTheRules) {
  build(GetParam().entries);
  ServerConfig config;
  config.model_path = expand(GetParam().configured, folder_.path());
  EXPECT_EQ(outcome(find_model(config, app_)), expand(GetParam().expected, folder_.path()));
}

// Unlike the server path, a relative model path is tried beside the executable, and the error
// names the setting, or `(empty)`. Without a usable setting, `models/` comes before the executable
// folder, and a name must end in lower-case `.gguf` with something before it. Parts after the
// first of a split model don't count: `x-00002-of-00002.gguf` is passed over,
// `x-00001-of-00002.gguf` is taken. Names holding `mmproj` in either case are passed over as well,
// which is why `c.gguf` is found in those rows.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FindModelTest,
    ::testing::Values(
        LayoutCase{"configured_absolute",
                   {"elsewhere/m.bin", "models/a.gguf"},
                   "{D}/elsewhere/m.bin",
                   "{D}/elsewhere/m.bin"},
        LayoutCase{"configured_relative_found_beside_the_executable",
                   {"models/a b.gguf", "models/z.gguf"},
                   "models/a b.gguf",
                   "{D}/models/a b.gguf"},
        LayoutCase{"missing_configured_path_falls_back_to_search",
                   {"models/a.gguf"},
                   "gone.gguf",
                   "{D}/models/a.gguf"},
        LayoutCase{"models_folder_before_the_executable_folder",
                   {"models/a.gguf", "b.gguf"},
                   "",
                   "{D}/models/a.gguf"},
        LayoutCase{"upper_case_and_bare_extension_do_not_count",
                   {"models/MODEL.GGUF", "models/.gguf", "models/a.gguf.bak", "b.gguf"},
                   "",
                   "{D}/b.gguf"},
        LayoutCase{
            "folder_with_the_extension_is_taken", {"models/x.gguf/"}, "", "{D}/models/x.gguf"},
        LayoutCase{"later_split_parts_are_passed_over",
                   {"models/x-00002-of-00002.gguf", "models/y-00003-of-00003.gguf", "c.gguf"},
                   "",
                   "{D}/c.gguf"},
        LayoutCase{"vision_projectors_are_passed_over",
                   {"models/mmproj-F16.gguf", "models/x-MMPROJ.gguf", "c.gguf"},
                   "",
                   "{D}/c.gguf"},
        LayoutCase{"first_split_part_is_taken",
                   {"models/x-00001-of-00002.gguf"},
                   "",
                   "{D}/models/x-00001-of-00002.gguf"},
        LayoutCase{
            "nothing_found_with_empty_setting",
            {"models/"},
            "",
            "No .gguf model file found. Checked:\n  (empty) (model_path)\n  {D}/models\n  {D}"},
        LayoutCase{
            "nothing_found_names_the_setting",
            {},
            "gone.gguf",
            "No .gguf model file found. Checked:\n  gone.gguf (model_path)\n  {D}/models\n  {D}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both searches must hand on the error text unchanged and not turn it into a "not found" message.
TEST_F(LocateTest, ExecutableFolderErrorEndsTheSearch) {
  app_.exe_dir = []() -> Result<fs::path> { return fail("Cannot get exe path: gone"); };
  ServerConfig config;
  EXPECT_EQ(find_llama_server(config, app_).error(), "Cannot get exe path: gone");
  EXPECT_EQ(find_model(config, app_).error(), "Cannot get exe path: gone");
}

// An installed copy: models in the user's data folder come before the ones it ships, and a
// relative model path is looked for there first.
TEST_F(LocateTest, AnInstalledCopySearchesTheUsersModelsFirst) {
  fs::path program = folder_ / "program";
  // The data folder handed to the environment gets the user folder's name added below it, so the
  // expected paths need it too.
  fs::path data = folder_ / "data" / platform::kUserFolderName;
  build({"program/installed.txt", "program/models/shipped.gguf", "program/own.gguf"});
  // Has to follow `build`, which pointed `exe_dir` at the scratch folder and not at `program`
  // inside it.
  app_.exe_dir = [program]() -> Result<fs::path> { return program; };
  app_.environment = zelvoro::testing::user_environment(folder_ / "config", folder_ / "data");
  ServerConfig config;
  // The user's data folder does not exist yet; that is no error, and the search moves on to the
  // shipped models.
  EXPECT_EQ(find_model(config, app_).value(), program / "models" / "shipped.gguf");

  zelvoro::testing::write_text_file(data / "models" / "mine.gguf", "");
  EXPECT_EQ(find_model(config, app_).value(), data / "models" / "mine.gguf");

  zelvoro::testing::write_text_file(data / "sub" / "x.gguf", "");
  config.model_path = "sub/x.gguf";
  EXPECT_EQ(find_model(config, app_).value(), data / "sub" / "x.gguf");
  // This name exists only beside the program, so the relative path is tried there second.
  // `mine.gguf` is still present and would be the result if the setting were passed over.
  config.model_path = "own.gguf";
  EXPECT_EQ(find_model(config, app_).value(), program / "own.gguf");

  // `own.gguf` still lies beside the program, yet the search must fail: for an installed copy only
  // the two `models` folders are searched, not the program folder itself. The error therefore
  // lists just those two after the setting.
  fs::remove_all(data);
  fs::remove(program / "models" / "shipped.gguf");
  config.model_path = "";
  EXPECT_EQ(find_model(config, app_).error(),
            "No .gguf model file found. Checked:\n  (empty) (model_path)\n  " +
                platform::display_path(data / "models") + "\n  " +
                platform::display_path(program / "models"));
}

}  // namespace
}  // namespace zelvoro
