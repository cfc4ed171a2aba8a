/*
 * Checks how download records are turned into JSON and read back, for the state file and for the
 * event payload. The state file is treated as input that may be damaged: a test starts from a
 * valid sample, spoils one value and expects that record to be dropped while its neighbour is
 * kept. A document with the wrong outer shape gives an empty list and not an exception.
 */
#include "core/downloads/download_record.h"

#include <gtest/gtest.h>

#include "core/platform/paths.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

// A record that passes all the checks on reading, so that a damaged copy fails for its one changed
// value. The folder must be absolute. The parts cover both stages: one verified with hash and
// validator, one with neither, and their sizes 10 and 20 add up to the total of 30.
DownloadRecord sample(const std::filesystem::path& folder) {
  DownloadRecord record;
  record.id = "0123456789abcdef";
  record.repository = "owner/repo-GGUF";
  record.revision = "main";
  record.file = "m-00001-of-00002.gguf";
  record.folder = folder;
  record.state = DownloadState::paused;
  record.total = 30;
  record.parts = {{"m-00001-of-00002.gguf", "m-00001-of-00002.gguf", 10, std::string(64, 'a'),
                   "\"etag-1\"", true},
                  {"m-00002-of-00002.gguf", "m-00002-of-00002.gguf", 20, "", "", false}};
  return record;
}

TEST(DownloadRecordTest, StateFileRoundTrip) {
  testing::ScratchFolder scratch;
  auto records = records_from_json(records_to_json({sample(scratch.path())}));
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  EXPECT_EQ(record.id, "0123456789abcdef");
  EXPECT_EQ(record.folder, scratch.path());
  EXPECT_EQ(record.state, DownloadState::paused);
  ASSERT_EQ(record.parts.size(), 2u);
  EXPECT_TRUE(record.parts[0].verified);
  EXPECT_EQ(record.parts[0].validator, "\"etag-1\"");
  EXPECT_EQ(record.parts[1].size, 20u);
}

TEST(DownloadRecordTest, EventPayloadNamesTheState) {
  testing::ScratchFolder scratch;
  auto record = sample(scratch.path());
  record.state = DownloadState::failed;
  record.error = "校验失败";
  record.received = 12;
  auto payload = download_event_payload(record);
  // Compares the whole object, so an extra key would fail too. The payload says repo where the
  // state file says repository, and it carries no folder, revision or parts.
  EXPECT_EQ(payload, nlohmann::json::parse(R"({"id":"0123456789abcdef","repo":"owner/repo-GGUF",
      "file":"m-00001-of-00002.gguf","received":12,"total":30,"state":"failed","error":"校验失败"})"));
  // The key depends on the error text, not on the state, which is still failed here.
  record.error.clear();
  EXPECT_FALSE(download_event_payload(record).contains("error"));
}

struct DamagedCase {
  const char* name;
  // Edits the JSON of one record in place.
  std::function<void(nlohmann::json&)> damage;
};

class DamagedStateFileTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedStateFileTest, DropsTheDamagedRecordOnly) {
  testing::ScratchFolder scratch;
  auto value = records_to_json({sample(scratch.path()), sample(scratch.path())});
  GetParam().damage(value["downloads"][0]);
  auto records = records_from_json(value);
  ASSERT_EQ(records.size(), 1u);
  // One bad part costs the whole record: for part_not_object the first record isn't kept with its
  // remaining part. The survivor has both of its own.
  EXPECT_EQ(records[0].parts.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStateFileTest,
    ::testing::Values(DamagedCase{"id_not_hex", [](auto& r) { r["id"] = "../../x"; }},
                      DamagedCase{"repository_path", [](auto& r) { r["repository"] = "../etc"; }},
                      DamagedCase{"file_outside", [](auto& r) { r["file"] = "../../evil.gguf"; }},
                      DamagedCase{"part_name_outside",
                                  [](auto& r) { r["parts"][1]["file_name"] = "../evil.gguf"; }},
                      DamagedCase{"part_name_absolute",
                                  [](auto& r) { r["parts"][1]["file_name"] = "/etc/passwd"; }},
                      DamagedCase{"relative_folder", [](auto& r) { r["folder"] = "models"; }},
                      DamagedCase{"unknown_state", [](auto& r) { r["state"] = "exploded"; }},
                      DamagedCase{"hash_not_hex", [](auto& r) { r["parts"][0]["sha256"] = "xyz"; }},
                      DamagedCase{"part_not_object", [](auto& r) { r["parts"][0] = 5; }},
                      DamagedCase{"wrong_types", [](auto& r) { r["revision"] = 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadRecordTest, AnythingElseIsNoRecords) {
  EXPECT_TRUE(records_from_json(nlohmann::json::array()).empty());
  EXPECT_TRUE(records_from_json(nlohmann::json::parse(R"({"downloads":5})")).empty());
  EXPECT_TRUE(records_from_json(nlohmann::json()).empty());
}

}  // namespace
}  // namespace zelvoro
