/*
 * Tests the handling of temporary files left beside a config file: reading a process number out of
 * a name, judging from writer and age whether the file is stale, and deleting stale ones. The
 * first two steps are checked through tables of rows, with the process check and the age passed
 * in, so those rows need no real process and no waiting. The folder tests then use real files, the
 * id of a process that has ended and the id of the test itself. The last test goes through
 * load_config and write_config, which must both clear a leftover.
 */
#include "core/config/temporary_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_file.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/platform/process_id.h"
#include "support/ended_process.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

using namespace std::chrono_literals;
using testing::ended_process_id;
using testing::ScratchFolder;

struct NameCase {
  const char* name;
  std::string file_name;
  // A name that is not ours is a bare std::nullopt, which empties the outer optional. A name that
  // is ours but carries no process must be written std::optional<std::uint32_t>(), which fills the
  // outer one with an empty inner one.
  std::optional<std::optional<std::uint32_t>> parsed;  // outer: ours at all; inner: its process
};

class TemporaryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(TemporaryNameTest, OnlyOurOwnPatternIsRecognised) {
  const auto& row = GetParam();
  auto parsed = parse_temporary_name("config.json", row.file_name);
  // Has to end the test on a mismatch: if a name were parsed that should be refused, row.parsed
  // would be empty and dereferencing it below would be undefined.
  ASSERT_EQ(parsed.has_value(), row.parsed.has_value());
  if (parsed) {
    EXPECT_EQ(parsed->process, *row.parsed);
  }
}

// With two numbers the first is the process, so tmp-4242-7 gives 4242; with three the name is ours
// but gives no process. 4294967296 is 2^32, one more than a std::uint32_t holds, and must be
// refused rather than wrap to 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, TemporaryNameTest,
    ::testing::Values(
        NameCase{"ours", "config.json.tmp-4242-7", std::optional<std::uint32_t>(4242)},
        NameCase{"earlier_version", "config.json.tmp-918273645-55123-0",
                 std::optional<std::uint32_t>()},
        NameCase{"the_file_itself", "config.json", std::nullopt},
        NameCase{"backup", "config.json.bak", std::nullopt},
        NameCase{"another_file", "other.json.tmp-4242-7", std::nullopt},
        NameCase{"prefix_of_another_name", "config.json5.tmp-4242-7", std::nullopt},
        NameCase{"no_numbers", "config.json.tmp-", std::nullopt},
        NameCase{"one_number", "config.json.tmp-4242", std::nullopt},
        NameCase{"four_numbers", "config.json.tmp-1-2-3-4", std::nullopt},
        NameCase{"empty_part", "config.json.tmp-4242-", std::nullopt},
        NameCase{"letters", "config.json.tmp-4242-7a", std::nullopt},
        NameCase{"sign", "config.json.tmp-+4242-7", std::nullopt},
        NameCase{"suffix", "config.json.tmp-4242-7.swp", std::nullopt},
        NameCase{"process_beyond_32_bits", "config.json.tmp-4294967296-1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Ties the function that makes names to the one that reads them: if only one of them changed its
// pattern, leftovers would no longer be recognised.
TEST(TemporaryNameTest, WhatIsWrittenIsRecognised) {
  auto made = temporary_file_for(std::filesystem::path("dir") / "config.json", 77, 3);
  EXPECT_EQ(made, std::filesystem::path("dir") / "config.json.tmp-77-3");
  auto parsed = parse_temporary_name("config.json", made.filename().string());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->process, 77u);
}

struct StaleCase {
  const char* name;
  std::optional<std::uint32_t> process;
  std::chrono::seconds age;
  bool writer_alive;
  bool stale;
};

class StaleTemporaryTest : public ::testing::TestWithParam<StaleCase> {};

constexpr std::uint32_t kThisProcess = 100;
// Passed as the process check, these two give a fixed answer whatever id they are asked about, so
// a row alone decides whether the writer counts as running.
bool alive(std::uint32_t) { return true; }
bool gone(std::uint32_t) { return false; }

TEST_P(StaleTemporaryTest, OnlyLeftoversNobodyWillRenameAreStale) {
  const auto& row = GetParam();
  EXPECT_EQ(is_stale_temporary(TemporaryName{row.process}, row.age, kThisProcess,
                               row.writer_alive ? alive : gone),
            row.stale);
}

// The limits are inclusive: without a process a file is stale at 60 s but not at 59 s, and one of
// this process at 1 h but not at 59 min. A running writer protects its file only for that hour, as
// systems reuse process ids. Both rows of this process have the check answer "gone", yet the 59
// min file stays, so its own id is not judged by that answer.
INSTANTIATE_TEST_SUITE_P(
    Rows, StaleTemporaryTest,
    ::testing::Values(StaleCase{"ended_writer_fresh_file", 200, 0s, false, true},
                      StaleCase{"live_writer_fresh_file", 200, 0s, true, false},
                      StaleCase{"live_writer_hour_old_file", 200, 3600s, true, true},
                      StaleCase{"this_process_fresh_file", kThisProcess, 59min, false, false},
                      StaleCase{"this_process_hour_old_file", kThisProcess, 1h, false, true},
                      StaleCase{"earlier_version_fresh", std::nullopt, 59s, false, false},
                      StaleCase{"earlier_version_a_minute_old", std::nullopt, 60s, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoveStaleTemporariesTest, RemovesLeftoversOfEndedWritersAndNothingElse) {
  ScratchFolder folder;
  const auto ended = std::to_string(ended_process_id());
  const auto self = std::to_string(platform::current_process_id());
  for (const auto* name : {"config.json", "config.json.bak", "other.json.tmp-1-1"}) {
    folder.write(name, "keep");
  }
  // Size makes no difference once the writer has ended: the empty file and the half-written one
  // both go.
  folder.write("config.json.tmp-" + ended + "-0", "");
  folder.write("config.json.tmp-" + ended + "-12", "{\"half");
  folder.write("config.json.tmp-" + self + "-3", "a write under way");
  // Three numbers name no process, so age alone decides: this file was just written and stays,
  // while the next one is set back two minutes, past the 60 s limit.
  folder.write("config.json.tmp-1-2-3", "an earlier version's, fresh");
  folder.write("config.json.tmp-4-5-6", "an earlier version's, old");
  // The time is taken from the file clock itself, because its epoch need not be that of
  // system_clock.
  std::filesystem::last_write_time(folder / "config.json.tmp-4-5-6",
                                   std::filesystem::file_time_type::clock::now() - 2min);
  // The name matches and its writer has ended, so only its being a directory keeps it.
  std::filesystem::create_directory(folder / ("config.json.tmp-" + ended + "-99"));

  remove_stale_temporaries(folder / "config.json");

  std::vector<std::string> kept{"config.json",
                                "config.json.bak",
                                "config.json.tmp-" + ended + "-99",
                                "config.json.tmp-" + self + "-3",
                                "config.json.tmp-1-2-3",
                                "other.json.tmp-1-1"};
  // Where the two process ids sort among the other names is known only at run time, so the
  // expected list is sorted here rather than written in order.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(folder.names(), kept);
}

#ifndef _WIN32
// The name alone would make the link stale. Both the link and the file it points to have to
// survive.
TEST(RemoveStaleTemporariesTest, LinkNamedLikeALeftoverIsLeftAlone) {
  ScratchFolder folder;
  folder.write("target", "keep");
  const auto name = "config.json.tmp-" + std::to_string(ended_process_id()) + "-1";
  std::filesystem::create_symlink(folder / "target", folder / name);
  remove_stale_temporaries(folder / "config.json");
  EXPECT_TRUE(std::filesystem::is_symlink(folder / name));
  EXPECT_EQ(folder.read("target"), "keep");
}
#endif

TEST(RemoveStaleTemporariesTest, LoadAndSaveBothClearLeftovers) {
  ScratchFolder folder;
  const auto leftover = "config.json.tmp-" + std::to_string(ended_process_id()) + "-5";
  ASSERT_TRUE(write_config(ServerConfig{}, folder / "config.json"));

  folder.write(leftover, "");
  EXPECT_EQ(load_config(folder / "config.json"), ServerConfig{});
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});

  // Planted a second time because the load above has already removed the first one; without it the
  // write would have nothing to clear.
  folder.write(leftover, "");
  ASSERT_TRUE(write_config(ServerConfig{}, folder / "config.json"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace zelvoro
