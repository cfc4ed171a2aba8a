/*
 * Writes session files by hand and checks which ones are found and exported as the latest session.
 * Sessions are told apart and ordered by name, and the earlier part comes before the current one,
 * so joining them gives the lines in the order they were logged. The failure cases compare the
 * messages shown when there is no session or the destination cannot be written.
 */
#include "core/logs/log_export.h"

#include <gtest/gtest.h>

#include "core/logs/log_rotation.h"
#include "core/platform/paths.h"
#include "support/fake_server_folder.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using zelvoro::testing::read_text_file;
using zelvoro::testing::ScratchFolder;
using zelvoro::testing::write_text_file;

// Same time on two following days, so name order and age agree and the files' own dates play no
// part.
const std::string kOld = "server-20260101-080000-000";
const std::string kNew = "server-20260102-080000-000";

TEST(LogExportTest, TheNewestSessionWithItsEarlierPartFirst) {
  ScratchFolder folder;
  write_text_file(folder / current_part_file(kOld), "old\n");
  write_text_file(folder / current_part_file(kNew), "new, latest lines\n");
  write_text_file(folder / earlier_part_file(kNew), "new, earlier lines\n");
  // Sorts behind every "server-" name and ends in ".log", so taking simply the last log file would
  // pick it.
  write_text_file(folder / "zz-notes.log", "not a session\n");

  EXPECT_EQ(
      latest_session_files(folder.path()),
      (std::vector<fs::path>{folder / earlier_part_file(kNew), folder / current_part_file(kNew)}));
  // Just the current part, since it holds the latest lines.
  EXPECT_EQ(latest_log_file(folder.path()).value(), folder / current_part_file(kNew));

  ASSERT_TRUE(export_latest_session(folder.path(), folder / "导出"));
  EXPECT_EQ(read_text_file(folder / "导出"), "new, earlier lines\nnew, latest lines\n");
}

TEST(LogExportTest, NoSessionIsSaid) {
  ScratchFolder folder;
  // The "logs" folder is not created, so a folder that does not exist is treated like an empty
  // one.
  std::string expected = "还没有日志文件: " + platform::display_path(folder / "logs");
  EXPECT_TRUE(latest_session_files(folder / "logs").empty());
  EXPECT_EQ(latest_log_file(folder / "logs").error(), expected);
  EXPECT_EQ(export_latest_session(folder / "logs", folder / "out.log").error(), expected);
  // The search for a session comes before the output is opened, so a failed export leaves no empty
  // file.
  EXPECT_FALSE(fs::exists(folder / "out.log"));
}

TEST(LogExportTest, ADestinationThatCannotBeWrittenIsNamed) {
  ScratchFolder folder;
  write_text_file(folder / current_part_file(kNew), "x\n");
  // The parent folder is missing and is not created. The test compares the start of the message,
  // as the system's reason after the colon can differ.
  auto exported = export_latest_session(folder.path(), folder / "missing" / "out.log");
  ASSERT_FALSE(exported);
  EXPECT_TRUE(
      exported.error().starts_with(platform::display_path(folder / "missing" / "out.log") + ": "))
      << exported.error();
}

}  // namespace
}  // namespace zelvoro
