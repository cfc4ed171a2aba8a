/*
 * Checks the JSON file that describes a server process by pid, start marker, port and, where
 * given, program name. Records are written and read back in a scratch folder, and removed when the
 * pid matches. Texts that are not exactly a record are refused as a whole, so a caller gets no
 * half-filled record.
 */
#include "core/server/server_record.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_server_folder.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

TEST(ServerRecordTest, WhatIsWrittenIsReadBack) {
  testing::ScratchFolder folder;
  auto file = server_record_path(folder.path());
  EXPECT_EQ(file.filename(), "server-process.json");
  ServerRecord record{4321, "0f1e2d3c-boot:987654", 58088, ""};
  ASSERT_TRUE(write_server_record(file, record));
  EXPECT_EQ(read_server_record(file), record);
  // Comparing the full text fixes the layout of the file: two spaces of indent, this order of keys
  // and a final newline. This record has no program key in the file.
  EXPECT_EQ(testing::read_text_file(file),
            "{\n  \"pid\": 4321,\n  \"start_marker\": \"0f1e2d3c-boot:987654\",\n"
            "  \"port\": 58088\n}\n");

  record.program = "llama-server";
  ASSERT_TRUE(write_server_record(file, record));
  EXPECT_EQ(read_server_record(file), record);
  EXPECT_NE(testing::read_text_file(file).find("\"program\": \"llama-server\""), std::string::npos);
}

// The file path is the same whichever process is meant, so the pid decides: the file holds 10, and
// a removal for 11 has to leave it alone.
TEST(ServerRecordTest, RemovingTakesOnlyTheRecordOfThatProcess) {
  testing::ScratchFolder folder;
  auto file = server_record_path(folder.path());
  ASSERT_TRUE(write_server_record(file, {10, "m", 1, ""}));
  remove_server_record(file, 11);
  EXPECT_TRUE(std::filesystem::exists(file)) << "another process's record stays";
  remove_server_record(file, 10);
  EXPECT_FALSE(std::filesystem::exists(file));
  remove_server_record(file, 10);  // nothing there: nothing happens
  EXPECT_EQ(read_server_record(file), std::nullopt);
}

// The file lies in a folder anyone may write to: whatever is in it must never be taken for
// a process to end unless it is exactly a record.
struct HostileCase {
  const char* name;
  std::string text;
};

class HostileRecordTest : public ::testing::TestWithParam<HostileCase> {};

// The text goes through the parser and then through a file, so that neither way accepts what the
// other refuses.
TEST_P(HostileRecordTest, IsNoRecord) {
  EXPECT_EQ(parse_server_record(GetParam().text), std::nullopt);
  testing::ScratchFolder folder;
  auto file = server_record_path(folder.path());
  testing::write_text_file(file, GetParam().text);
  EXPECT_EQ(read_server_record(file), std::nullopt);
}

// Numbers that do not fit must be refused, not cut down: 4294967297 is 2^32 + 1 and would become
// pid 1 in 32 bits, and 70000 would become port 4464 in 16. Pids 0 and -1 name groups of processes
// in a POSIX kill, not one process. In the invalid_utf8 row C3 opens a two-byte character that 28
// cannot continue. The last row would be a proper record but for its marker of 5000 letters.
INSTANTIATE_TEST_SUITE_P(
    Texts, HostileRecordTest,
    ::testing::Values(
        HostileCase{"empty", ""}, HostileCase{"not_json", "pid=12"},
        HostileCase{"array", "[12, \"m\", 80]"}, HostileCase{"null", "null"},
        HostileCase{"no_pid", R"({"start_marker":"m","port":80})"},
        HostileCase{"no_marker", R"({"pid":12,"port":80})"},
        HostileCase{"no_port", R"({"pid":12,"start_marker":"m"})"},
        HostileCase{"pid_zero", R"({"pid":0,"start_marker":"m","port":80})"},
        HostileCase{"pid_negative", R"({"pid":-1,"start_marker":"m","port":80})"},
        HostileCase{"pid_fraction", R"({"pid":12.5,"start_marker":"m","port":80})"},
        HostileCase{"pid_as_text", R"({"pid":"12","start_marker":"m","port":80})"},
        HostileCase{"pid_beyond_32_bits", R"({"pid":4294967297,"start_marker":"m","port":80})"},
        HostileCase{"port_beyond_16_bits", R"({"pid":12,"start_marker":"m","port":70000})"},
        HostileCase{"marker_empty", R"({"pid":12,"start_marker":"","port":80})"},
        HostileCase{"marker_a_number", R"({"pid":12,"start_marker":5,"port":80})"},
        HostileCase{"program_a_number", R"({"pid":12,"start_marker":"m","port":80,"program":7})"},
        HostileCase{"trailing_text", R"({"pid":12,"start_marker":"m","port":80} and more)"},
        HostileCase{"invalid_utf8", "{\"pid\":12,\"start_marker\":\"\xC3\x28\",\"port\":80}"},
        HostileCase{"deep_nesting", std::string(3000, '[') + std::string(3000, ']')},
        HostileCase{"too_large",
                    R"({"pid":12,"start_marker":")" + std::string(5000, 'm') + R"(","port":80})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvoro
