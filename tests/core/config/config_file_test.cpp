#include "core/config/config_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "core/config/default_config_text.h"
#include "core/config/whole_file.h"
#include "core/platform/paths.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

using testing::default_text_with;
using testing::kDefaultConfigText;
using testing::replaced;
using testing::ScratchFolder;

// What a load leaves behind, with "<bak>" standing for the backup's path in the expected line.
struct LoadCase {
  const char* name;
  std::optional<std::string> before;  // config.json's bytes, or no file at all
  ServerConfig loaded;
  std::string error_line;
  std::string after;                  // config.json's bytes afterwards
  std::optional<std::string> backup;  // config.json.bak's bytes afterwards, if any
};

class LoadConfigTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadConfigTest, LoadsRepairsOrLeavesTheFile) {
  const auto& row = GetParam();
  ScratchFolder folder;
  if (row.before) folder.write("config.json", *row.before);

  ::testing::internal::CaptureStderr();
  ServerConfig loaded = load_config(folder / "config.json");
  std::string error_stream = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(loaded, row.loaded);
  std::string expected_line = row.error_line;
  if (auto at = expected_line.find("<bak>"); at != std::string::npos) {
    expected_line.replace(at, 5, platform::display_path(folder / "config.json.bak"));
  }
  EXPECT_EQ(error_stream, expected_line);
  EXPECT_EQ(folder.read("config.json"), row.after);
  EXPECT_EQ(folder.exists("config.json.bak"), row.backup.has_value());
  if (row.backup) {
    EXPECT_EQ(folder.read("config.json.bak"), *row.backup);
  }
}

const std::string kCustomText = default_text_with("\"vulkan\"", "\"cpu\"");
const std::string kWithoutBackend = default_text_with(",\n  \"backend\": \"vulkan\"", "");
const std::string kPort70000 = default_text_with("58088", "70000");
const std::string kNegativeContext = default_text_with("4096", "-1");
const std::string kNotUtf8 = default_text_with("\"model_path\": \"", "\"model_path\": \"\xC4\xE3");

ServerConfig cpu_config() {
  ServerConfig config;
  config.backend = "cpu";
  return config;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LoadConfigTest,
    ::testing::Values(
        LoadCase{"no_file_creates_the_defaults", std::nullopt, ServerConfig{}, "",
                 kDefaultConfigText, std::nullopt},
        LoadCase{"valid_file_is_read_and_left_alone", kCustomText, cpu_config(), "", kCustomText,
                 std::nullopt},
        LoadCase{"file_from_before_the_desktop_settings_is_read_and_left_alone",
                 testing::kTwelveKeyConfigText, ServerConfig{}, "", testing::kTwelveKeyConfigText,
                 std::nullopt},
        LoadCase{"missing_key_is_named_and_the_file_kept_as_backup", kWithoutBackend,
                 ServerConfig{},
                 "Failed to parse config.json: missing key `backend`, using defaults; the "
                 "unreadable file was kept as <bak>\n",
                 kDefaultConfigText, kWithoutBackend},
        LoadCase{"port_70000", kPort70000, ServerConfig{},
                 "Failed to parse config.json: invalid value for `api_port`: expected an "
                 "unsigned 16-bit integer, found number 70000, using defaults; the unreadable "
                 "file was kept as <bak>\n",
                 kDefaultConfigText, kPort70000},
        LoadCase{"negative_context_size", kNegativeContext, ServerConfig{},
                 "Failed to parse config.json: invalid value for `context_size`: expected an "
                 "unsigned 32-bit integer, found number -1, using defaults; the unreadable file "
                 "was kept as <bak>\n",
                 kDefaultConfigText, kNegativeContext},
        LoadCase{"empty_file", "", ServerConfig{},
                 "Failed to parse config.json: parse error at line 1, column 1: syntax error "
                 "while parsing value - unexpected end of input; expected '[', '{', or a "
                 "literal, using defaults; the unreadable file was kept as <bak>\n",
                 kDefaultConfigText, ""},
        LoadCase{"legacy_code_page_bytes_are_left_untouched", kNotUtf8, ServerConfig{},
                 "Failed to read config.json: the file is not valid UTF-8 text, using "
                 "defaults\n",
                 kNotUtf8, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadConfigFileTest, FolderInPlaceOfTheFileIsAReadErrorWithTheSystemText) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder / "config.json");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(folder / "config.json"), ServerConfig{});
  std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("Failed to read config.json: ")) << line;
  EXPECT_TRUE(line.ends_with("), using defaults\n")) << line;
  EXPECT_NE(line.find("(os error "), std::string::npos) << line;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "config.json"));
}

TEST(LoadConfigFileTest, BrokenFileStaysWhenNoBackupCanBeKept) {
  ScratchFolder folder;
  folder.write("config.json", kWithoutBackend);
  std::filesystem::create_directory(folder / "config.json.bak");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(folder / "config.json"), ServerConfig{});
  std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      line.starts_with("Failed to parse config.json: missing key `backend`, using "
                       "defaults; the file was left as it is because no copy could be "
                       "kept as "))
      << line;
  EXPECT_EQ(folder.read("config.json"), kWithoutBackend);
}

TEST(LoadConfigFileTest, UnreachableFileGivesTheDefaultsSilently) {
  ScratchFolder folder;
  folder.write("not-a-folder", "x");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(folder / "not-a-folder" / "config.json"), ServerConfig{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"not-a-folder"});
}

TEST(WriteConfigTest, ExtraKeyIsDroppedAndIntegerTemperatureWrittenAsFloat) {
  ScratchFolder folder;
  folder.write("config.json",
               replaced(default_text_with("{", "{\n  \"theme\": \"dark\","), "0.1", "1"));
  ServerConfig loaded = load_config(folder / "config.json");
  EXPECT_EQ(loaded.temperature, 1.0f);

  ASSERT_TRUE(write_config(loaded, folder / "config.json"));
  EXPECT_EQ(folder.read("config.json"), default_text_with("0.1", "1.0"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

TEST(WriteConfigTest, BackslashedPathIsWrittenDoubledAndReadBack) {
  ScratchFolder folder;
  ServerConfig config;
  config.model_path = "C:\\models\\qwen.gguf";
  ASSERT_TRUE(write_config(config, folder / "config.json"));
  EXPECT_NE(folder.read("config.json").find(R"("model_path": "C:\\models\\qwen.gguf")"),
            std::string::npos);
  EXPECT_EQ(load_config(folder / "config.json"), config);
}

TEST(WriteConfigTest, UnwritableFolderGivesTheSystemText) {
  ScratchFolder folder;
  folder.write("plain-file", "x");
  auto written = write_config(ServerConfig{}, folder / "plain-file" / "config.json");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Failed to write config.json: ")) << written.error();
  EXPECT_TRUE(written.error().ends_with(")")) << written.error();
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
  EXPECT_EQ(folder.names(), std::vector<std::string>{"plain-file"});
}

TEST(WriteConfigTest, RecordTheFileCannotHoldIsRefusedAndTheFileKept) {
  ScratchFolder folder;
  folder.write("config.json", kCustomText);
  ServerConfig config;
  config.temperature = std::numeric_limits<float>::infinity();
  auto written = write_config(config, folder / "config.json");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Failed to serialize config: `temperature`"))
      << written.error();
  EXPECT_EQ(folder.read("config.json"), kCustomText);
}

TEST(WholeFileTest, ReaderNeverSeesAHalfWrittenFile) {
  ScratchFolder folder;
  const std::string first(200000, 'a');
  const std::string second(100000, 'b');
  auto file = folder / "config.json";
  ASSERT_TRUE(replace_whole_file(file, first));

  std::atomic<bool> done{false};
  std::atomic<int> failed_writes{0};
  std::thread writer([&] {
    for (int round = 0; round < 200; ++round) {
      if (!replace_whole_file(file, round % 2 ? first : second)) ++failed_writes;
    }
    done = true;
  });
  int reads = 0;
  int torn_reads = 0;
  while (!done || reads == 0) {
    auto content = read_whole_file(file);
    if (!content || (*content != first && *content != second)) ++torn_reads;
    ++reads;
#ifdef _WIN32
    // An open reader blocks the replacement, which waits for a gap for at most a second; a
    // reader that reopens at once leaves gaps too short for a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
  }
  writer.join();
  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

TEST(WholeFileTest, TwoWritersAtOnceLeaveOneWholeText) {
  ScratchFolder folder;
  auto file = folder / "config.json";
  const std::string texts[2] = {std::string(50000, 'x'), std::string(70000, 'y')};
  std::atomic<int> failed_writes{0};
  auto write_many = [&](int which) {
    for (int round = 0; round < 100; ++round) {
      if (!replace_whole_file(file, texts[which])) ++failed_writes;
    }
  };
  std::thread one(write_many, 0);
  std::thread two(write_many, 1);
  one.join();
  two.join();
  EXPECT_EQ(failed_writes, 0);
  std::string content = folder.read("config.json");
  EXPECT_TRUE(content == texts[0] || content == texts[1]) << content.size();
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

TEST(ConfigFilePathTest, BesideTheExecutableOrRelative) {
  EXPECT_EQ(config_file_path(std::filesystem::path("/opt/zelvoro")),
            std::filesystem::path("/opt/zelvoro/config.json"));
  EXPECT_EQ(config_file_path(fail("no exe path")), std::filesystem::path("config.json"));
}

}  // namespace
}  // namespace zelvoro
