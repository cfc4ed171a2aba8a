/*
 * Checks that entries written by format_header_cache come back unchanged from parse_header_cache,
 * and that damaged input is dropped instead of being half believed. The first tests go from
 * entries to text and back. The rows of kHostileCases then break the JSON of a good file of two
 * entries, while the last table hands over raw text, for damage that editing JSON values cannot
 * produce. Both tables build their good file from full_entry, so its values must stay ones the
 * parser accepts.
 */
#include "core/models/header_cache_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/gguf_reader.h"
#include "support/gguf_writer.h"
#include "support/scratch_folder.h"
#include "support/tiny_model.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zelvoro::testing;

// An absolute path on every platform.
fs::path model_path(const std::string& name) {
  // The tests do not create this file, so an entry has to come back without its model being on
  // disk.
  return fs::temp_directory_path() / "zelvoro-header-cache" / name;
}

// Every field set, none at its default.
CachedHeader full_entry(const std::string& name = "a.gguf") {
  GgufHeader header;
  header.version = 3;
  header.tensor_count = 291;
  header.architecture = "qwen2";
  // The quotes and Chinese characters check that text beyond ASCII survives. Two rows of the bytes
  // table search for "Qwen2.5" and write where they find it, so the name must keep that part.
  header.name = "Qwen2.5 7B Instruct “量化”";
  header.size_label = "7B";
  header.file_type = 15;
  header.has_chat_template = true;
  header.context_length = 32768;
  header.block_count = 3;
  header.embedding_length = 3584;
  header.key_length = 128;
  header.value_length = 128;
  // One value for each of the 3 blocks, the last one different, so that keeping a single number
  // for all layers would show up as a mismatch.
  header.head_count = {28, 28, 27};
  header.head_count_kv = {4, 4, 2};
  header.split_number = 1;
  header.split_count = 2;
  // Above 4294967295, as are the two sizes below, so a field cut to 32 bits would not compare
  // equal.
  header.parameter_count = 7615616512;
  header.main_tensor_type = 12;
  // 64 bytes below the file size of 4683073600. If it were larger than that size, the entry would
  // be dropped, as in the tensors_past_the_end_of_the_file row.
  header.required_size = 4683073536;
  // The time is a count of the file clock's own ticks, too large for a double to hold exactly, so
  // a detour through floating point would lose its last digits.
  return CachedHeader{model_path(name), 4683073600,
                      fs::file_time_type(fs::file_time_type::duration(1'767'000'000'123'456'789)),
                      header};
}

TEST(HeaderCacheFileTest, EveryFieldComesBack) {
  std::vector<CachedHeader> entries = {full_entry("a.gguf"), full_entry("b.gguf")};
  // The other values of each optional field: absent, and zero.
  GgufHeader& bare = entries[1].header;
  // The version is set again because an entry with an unacceptable one is dropped, as the
  // gguf_version_1 row shows. A split_number of 0 must stay apart from an absent one: treating
  // zero as missing would break the comparison.
  bare = GgufHeader{};
  bare.version = 2;
  bare.split_number = 0;
  EXPECT_EQ(parse_header_cache(format_header_cache(entries)), entries);
}

TEST(HeaderCacheFileTest, TheShippedModelComesBackAsRead) {
  auto header = read_gguf_header(tiny_model_file());
  ASSERT_TRUE(header) << header.error();
  // Absolute, because a relative path is left out of the cache. The time comes from the real file,
  // with whatever precision this platform's file clock gives.
  CachedHeader entry{fs::absolute(tiny_model_file()), fs::file_size(tiny_model_file()),
                     fs::last_write_time(tiny_model_file()), *header};
  auto back = parse_header_cache(format_header_cache({entry}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], entry);
  // The comparison above would also hold if the reader had returned an empty architecture, so a
  // known value is checked too.
  EXPECT_EQ(back[0].header.architecture, "llama");
}

TEST(HeaderCacheFileTest, LeavesOutWhatWouldNotComeBack) {
  CachedHeader relative = full_entry();
  relative.file = "models/a.gguf";
  std::vector<CachedHeader> entries = {relative, full_entry("b.gguf")};
#ifndef _WIN32
  // Not UTF-8: it could only come back as another name.
  entries.push_back(full_entry("c-\xff.gguf"));
#endif
  auto back = parse_header_cache(format_header_cache(entries));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].file, model_path("b.gguf"));
}

TEST(HeaderCacheFileTest, StaysWithinItsBounds) {
  std::vector<CachedHeader> entries;
  // Five too many. The formatter has to stop at the limit itself, because the parser refuses a
  // whole file with more entries than that: writing them all would bring back none.
  for (std::size_t i = 0; i < kMaxCachedHeaders + 5; ++i) {
    entries.push_back(full_entry(std::to_string(i) + ".gguf"));
  }
  EXPECT_EQ(parse_header_cache(format_header_cache(entries)).size(), kMaxCachedHeaders);

  // Entries with the longest per-layer values the reader keeps fill the file long before that.
  for (CachedHeader& entry : entries) {
    // The largest unsigned 64-bit number, 20 digits long, takes the most text a value can.
    entry.header.head_count.assign(kMaxGgufLayerValues, 18446744073709551615ull);
    entry.header.head_count_kv = entry.header.head_count;
  }
  std::string bytes = format_header_cache(entries);
  EXPECT_LE(bytes.size(), kMaxHeaderCacheFileBytes);
  // Some entries must survive, but not all. A file cut off in the middle of an entry would no
  // longer be JSON and would give nothing.
  auto back = parse_header_cache(bytes);
  EXPECT_GT(back.size(), 0u);
  EXPECT_LT(back.size(), entries.size());
}

// A file of two entries, the second changed by each row: an entry-level fault drops only that
// entry, a file-level one the whole file.
struct HostileCase {
  const char* name;
  // Receives the whole file and a copy of its second entry. The test puts the copy back
  // afterwards, so an edit made directly to file["headers"][1] would be overwritten.
  std::function<void(json& file, json& entry)> change;
  bool whole_file;
};

json& header_of(json& entry) { return entry["header"]; }

// Some numbers here would look right after a careless conversion: 4294967299 is 2^32 + 3 and would
// pass as GGUF version 3 if cut to 32 bits, and 4294967296 would become file type 0. In
// same_path_twice the first entry takes the second's path, and neither of the two may be kept.
const HostileCase kHostileCases[] = {
    {"wrong_version", [](json& file, json&) { file["version"] = kHeaderCacheFormatVersion + 1; },
     true},
    {"version_as_text", [](json& file, json&) { file["version"] = "1"; }, true},
    {"no_version", [](json& file, json&) { file.erase("version"); }, true},
    {"headers_not_an_array", [](json& file, json&) { file["headers"] = json::object(); }, true},
    {"no_headers", [](json& file, json&) { file.erase("headers"); }, true},
    {"file_is_an_array", [](json& file, json&) { file = json::array({file}); }, true},
    {"more_entries_than_ever_written",
     [](json& file, json&) {
       // The two real entries stay, so the count ends at kMaxCachedHeaders + 2. A bad entry costs
       // just itself; it is the count that condemns the file.
       for (std::size_t i = 0; i < kMaxCachedHeaders; ++i) file["headers"].push_back(nullptr);
     },
     true},
    {"entry_not_an_object",
     [](json&, json& entry) {
       entry = json::array({1, 2});
     },
     false},
    {"missing_path", [](json&, json& entry) { entry.erase("path"); }, false},
    {"relative_path", [](json&, json& entry) { entry["path"] = "models/b.gguf"; }, false},
    {"empty_path", [](json&, json& entry) { entry["path"] = ""; }, false},
    {"path_with_nul", [](json&, json& entry) { entry["path"] = std::string("/m\0.gguf", 8); },
     false},
    {"path_as_number", [](json&, json& entry) { entry["path"] = 7; }, false},
    {"missing_size", [](json&, json& entry) { entry.erase("size"); }, false},
    {"negative_size", [](json&, json& entry) { entry["size"] = -1; }, false},
    {"size_as_float", [](json&, json& entry) { entry["size"] = 4683073600.0; }, false},
    {"size_as_text", [](json&, json& entry) { entry["size"] = "4683073600"; }, false},
    {"missing_time", [](json&, json& entry) { entry.erase("modified"); }, false},
    {"time_past_its_clock", [](json&, json& entry) { entry["modified"] = 18446744073709551615ull; },
     false},
    {"time_as_float", [](json&, json& entry) { entry["modified"] = 1.5; }, false},
    {"missing_header", [](json&, json& entry) { entry.erase("header"); }, false},
    {"header_not_an_object", [](json&, json& entry) { entry["header"] = "GGUF"; }, false},
    {"missing_name", [](json&, json& entry) { header_of(entry).erase("name"); }, false},
    {"missing_optional_field", [](json&, json& entry) { header_of(entry).erase("block_count"); },
     false},
    {"missing_chat_template_flag",
     [](json&, json& entry) { header_of(entry).erase("has_chat_template"); }, false},
    {"chat_template_flag_as_number",
     [](json&, json& entry) { header_of(entry)["has_chat_template"] = 1; }, false},
    {"name_as_array", [](json&, json& entry) { header_of(entry)["name"] = json::array(); }, false},
    {"name_longer_than_the_reader_gives",
     [](json&, json& entry) { header_of(entry)["name"] = std::string(5000, 'x'); }, false},
    {"gguf_version_1", [](json&, json& entry) { header_of(entry)["version"] = 1; }, false},
    {"gguf_version_past_32_bits",
     [](json&, json& entry) { header_of(entry)["version"] = 4294967299ull; }, false},
    {"file_type_past_32_bits",
     [](json&, json& entry) { header_of(entry)["file_type"] = 4294967296ull; }, false},
    {"unknown_tensor_type", [](json&, json& entry) { header_of(entry)["main_tensor_type"] = 9999; },
     false},
    {"count_past_64_bits",
     [](json&, json& entry) {
       // 2^64, one more than an unsigned 64-bit integer holds. The JSON library reads it as a
       // floating-point number, and that is what the parser meets.
       header_of(entry)["parameter_count"] = json::parse("18446744073709551616");
     },
     false},
    {"negative_context", [](json&, json& entry) { header_of(entry)["context_length"] = -4096; },
     false},
    {"head_counts_not_an_array", [](json&, json& entry) { header_of(entry)["head_count"] = 28; },
     false},
    {"head_count_as_text",
     [](json&, json& entry) { header_of(entry)["head_count"] = json::array({"28"}); }, false},
    {"more_layers_than_the_reader_keeps",
     [](json&, json& entry) {
       header_of(entry)["head_count_kv"] = json(std::vector<int>(kMaxGgufLayerValues + 1, 4));
     },
     false},
    {"tensors_past_the_end_of_the_file",
     [](json&, json& entry) {
       // One byte past the end: 4683073601 bytes needed from a file of 4683073600.
       header_of(entry)["required_size"] = entry["size"].get<std::uint64_t>() + 1;
     },
     false},
    {"a_1_gb_file_claimed_for_a_smaller_one",
     [](json&, json& entry) {
       entry["size"] = 1000;
       header_of(entry)["required_size"] = 1ull << 30;
     },
     false},
    {"same_path_twice", [](json& file, json& entry) { file["headers"][0]["path"] = entry["path"]; },
     true},
};

class HeaderCacheFileHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HeaderCacheFileHostileTest, DropsWhatIsWrong) {
  const CachedHeader good = full_entry("a.gguf");
  json file = json::parse(format_header_cache({good, full_entry("b.gguf")}));
  ASSERT_EQ(file["headers"].size(), 2u);
  json entry = file["headers"][1];
  GetParam().change(file, entry);
  // Rows that remove or replace the headers must stay broken: [] on a json value that is not const
  // would add a missing key again, and it throws when an array is indexed by a name.
  if (file.is_object() && file.contains("headers") && file["headers"].is_array() &&
      file["headers"].size() > 1) {
    file["headers"][1] = entry;
  }
  // dump() throws on text that is not UTF-8, so such bytes cannot come through a row here and are
  // tested in the HostileBytes table.
  auto back = parse_header_cache(file.dump());
  if (GetParam().whole_file) {
    EXPECT_TRUE(back.empty());
  } else {
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], good);
  }
}

// The row's name becomes part of the test's name, so it must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, HeaderCacheFileHostileTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes that are not this format's JSON at all.
struct HostileBytes {
  const char* name;
  std::string bytes;
};

class HeaderCacheFileBytesTest : public ::testing::TestWithParam<HostileBytes> {};

TEST_P(HeaderCacheFileBytesTest, GiveNothing) {
  EXPECT_TRUE(parse_header_cache(GetParam().bytes).empty());
}

std::string good_file() { return format_header_cache({full_entry()}); }

// The last row is still valid JSON, since spaces may follow the value: its length alone must make
// the parser refuse it.
INSTANTIATE_TEST_SUITE_P(
    Rows, HeaderCacheFileBytesTest,
    ::testing::Values(HostileBytes{"empty", ""}, HostileBytes{"not_json", "GGUF\3\0\0\0"},
                      HostileBytes{"cut_short", good_file().substr(0, good_file().size() / 2)},
                      HostileBytes{"invalid_utf8_in_a_name",
                                   [] {
                                     std::string bytes = good_file();
                                     auto at = bytes.find("Qwen2.5");
                                     // Two bytes replace "Qw", so the length stays the same. C0 AF
                                     // is an overlong form of "/", which UTF-8 forbids.
                                     bytes[at] = '\xc0';
                                     bytes[at + 1] = '\xaf';
                                     return bytes;
                                   }()},
                      HostileBytes{"lone_surrogate_escape",
                                   [] {
                                     std::string bytes = good_file();
                                     bytes.replace(bytes.find("Qwen2.5"), 7, "\\ud800x");
                                     return bytes;
                                   }()},
                      HostileBytes{"trailing_garbage", good_file() + "}"},
                      HostileBytes{"nested_without_end", std::string(100000, '[')},
                      HostileBytes{"longer_than_ever_written",
                                   good_file() + std::string(kMaxHeaderCacheFileBytes, ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvoro
