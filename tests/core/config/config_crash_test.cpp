#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/config_file.h"
#include "core/config/server_config_json.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "fixture/config_saver_records.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

using testing::saved_record;
using testing::ScratchFolder;

// Reads the saver's output until it has reported `saves` saves.
void wait_for_saves(platform::PipeReader& output, int saves) {
  std::string seen;
  char buffer[256];
  auto count = [&] {
    int found = 0;
    for (auto at = seen.find("saved\n"); at != std::string::npos; at = seen.find("saved\n", at + 1))
      ++found;
    return found;
  };
  while (count() < saves) {
    auto got = output.read_some(buffer, sizeof buffer);
    ASSERT_TRUE(got) << got.error();
    ASSERT_GT(*got, 0u) << "the saver ended by itself";
    // Windows' C runtime ends a text line on standard output with "\r\n".
    for (std::size_t i = 0; i < *got; ++i) {
      if (buffer[i] != '\r') seen.push_back(buffer[i]);
    }
  }
}

std::vector<std::string> leftovers(const ScratchFolder& folder) {
  std::vector<std::string> found;
  for (const auto& name : folder.names()) {
    if (name.starts_with("config.json.tmp-")) found.push_back(name);
  }
  return found;
}

// A writer killed at any moment of a save leaves config.json whole (one of the two records,
// never a mix, never empty), and what it left beside it is gone after the next load.
TEST(ConfigCrashSafetyTest, KilledWriterLeavesAWholeFileAndTheNextLoadClearsItsLeftovers) {
  ScratchFolder folder;
  auto file = folder / "config.json";
  const ServerConfig records[2] = {saved_record(0), saved_record(1)};
  int kills_with_leftovers = 0;
  constexpr int kRounds = 40;

  for (int round = 0; round < kRounds; ++round) {
    auto saver = platform::spawn_process(ZELVORO_CONFIG_SAVER, {platform::display_path(file)});
    ASSERT_TRUE(saver) << saver.error();
    auto output = saver->take_stdout();
    ASSERT_TRUE(output);
    // Killed after a varying number of saves, while it is in the middle of the next ones.
    wait_for_saves(*output, 1 + round % 4);
    ASSERT_TRUE(saver->terminate());
    ASSERT_TRUE(saver->wait());
    saver->close();

    auto parsed = parse_config_text(folder.read("config.json"));
    ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error();
    EXPECT_TRUE(*parsed == records[0] || *parsed == records[1]) << "round " << round;
    if (!leftovers(folder).empty()) ++kills_with_leftovers;

    ::testing::internal::CaptureStderr();
    auto loaded = load_config(file);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "round " << round;
    EXPECT_EQ(loaded, *parsed);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"}) << "round " << round;
  }
  // How often a kill met a save half done: informative, since where a kill lands is chance.
  RecordProperty("kills_with_leftovers", kills_with_leftovers);
  std::cout << kills_with_leftovers << " of " << kRounds << " kills left a temporary file\n";
}

}  // namespace
}  // namespace zelvoro
