/*
 * Tests loading and saving of config.json, and the whole-file replacement underneath, by putting
 * bytes in a scratch folder, making one call and comparing what is on disk afterwards. Two tables
 * of rows drive the main cases: one for what a load returns, prints and leaves behind, the other
 * for when a save is refused. Single tests cover what a table cannot express, such as backup
 * rotation, size limits, permissions, another user's view and concurrent readers and writers. The
 * rule running through them is that bytes which could not be used are either kept as
 * config.json.bak or left in place, and defaults take their place only after a copy is kept. Tests
 * that capture stderr put the capture tightly around the load, since the printed line is part of
 * what is compared.
 */
#include "core/config/config_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "core/config/default_config_text.h"
#include "core/config/whole_file.h"
#include "core/platform/file_access.h"
#include "core/platform/paths.h"
#include "support/other_user.h"
#include "support/scratch_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelvoro {
namespace {

using testing::default_text_with;
using testing::kDefaultConfigText;
using testing::kGbkConfigText;
using testing::kTwelveKeyConfigText;
using testing::replaced;
using testing::ScratchFolder;

// What a load leaves behind, with "<bak>" standing for the backup's path in the expected line.
struct LoadCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  // No value and an empty string are different cases: the first creates the defaults silently, the
  // second is a broken file that gets a backup.
  std::optional<std::string> before;  // config.json's bytes, or no file at all
  ServerConfig loaded;
  // The whole of stderr for the load, final newline included; empty means the load must print
  // nothing.
  std::string error_line;
  std::string after;                  // config.json's bytes afterwards
  std::optional<std::string> backup;  // config.json.bak's bytes afterwards, if any
};

class LoadConfigTest : public ::testing::TestWithParam<LoadCase> {};

// Runs one load per row and checks all its effects together: the returned record, the printed
// line, the file and the backup. A row therefore fails even when the right record comes back but
// the file was touched on the way.
TEST_P(LoadConfigTest, LoadsRepairsOrLeavesTheFile) {
  const auto& row = GetParam();
  ScratchFolder folder;
  if (row.before) folder.write("config.json", *row.before);

  ::testing::internal::CaptureStderr();
  ServerConfig loaded = load_config(folder / "config.json");
  std::string error_stream = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(loaded, row.loaded);
  std::string expected_line = row.error_line;
  // The scratch folder's path is known only at run time, so the row's five-character marker is
  // swapped for the real path here. Only the first marker is replaced; a row can hold one at most.
  if (auto at = expected_line.find("<bak>"); at != std::string::npos) {
    expected_line.replace(at, 5, platform::display_path(folder / "config.json.bak"));
  }
  EXPECT_EQ(error_stream, expected_line);
  EXPECT_EQ(folder.read("config.json"), row.after);
  // Checked in both directions: a backup that appears for a usable file is as wrong as one missing
  // for a broken file.
  EXPECT_EQ(folder.exists("config.json.bak"), row.backup.has_value());
  if (row.backup) {
    EXPECT_EQ(folder.read("config.json.bak"), *row.backup);
  }
}

// Differs from the defaults in the backend alone, so a load that wrongly fell back to the defaults
// would be noticed.
const std::string kCustomText = default_text_with("\"vulkan\"", "\"cpu\"");
// The comma before the key goes too, which keeps the text valid JSON; the load then has to fail on
// the missing key, not on syntax.
const std::string kWithoutBackend = default_text_with(",\n  \"backend\": \"vulkan\"", "");
// One number too large for the field: an unsigned 16-bit integer ends at 65535, and 70000 must be
// refused rather than wrapped to 4464.
const std::string kPort70000 = default_text_with("58088", "70000");
const std::string kNegativeContext =
    default_text_with("\"context_size\": 0", "\"context_size\": -1");
const std::string kLatin1 = default_text_with("\"model_path\": \"", "\"model_path\": \"caf\xE9");

// The text as Notepad's "Unicode" (UTF-16 little-endian) or "Unicode big endian" saves it.
std::string utf16_with_mark(const std::string& ascii, bool big_endian) {
  // The byte-order mark U+FEFF, in the byte order of the text that follows it.
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  // Pairing each byte with a zero byte is right for ASCII only; other text would need real
  // conversion. For example "{" (0x7B) becomes 00 7B in big-endian and 7B 00 in little-endian
  // order.
  for (char c : ascii) {
    // The braces build a string of exactly two characters, so the zero byte is kept instead of
    // ending the string.
    bytes += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}

// The record kCustomText must load as: the defaults with the one changed backend.
ServerConfig cpu_config() {
  ServerConfig config;
  config.backend = "cpu";
  return config;
}

// Rows with an empty error line leave an existing file byte for byte as it was, byte-order mark
// and encoding included. Rows with an error line expect the default record, the default text on
// disk and the original bytes in the backup. The cut-short UTF-16 row counts 7 bytes: two for the
// mark, four for "{}" and one stray.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoadConfigTest,
    ::testing::Values(
        LoadCase{"no_file_creates_the_defaults", std::nullopt, ServerConfig{}, "",
                 kDefaultConfigText, std::nullopt},
        LoadCase{"valid_file_is_read_and_left_alone", kCustomText, cpu_config(), "", kCustomText,
                 std::nullopt},
        LoadCase{"file_from_before_the_api_key_is_read_and_left_alone", kTwelveKeyConfigText,
                 ServerConfig{}, "", kTwelveKeyConfigText, std::nullopt},
        LoadCase{"utf8_with_byte_order_mark", "\xEF\xBB\xBF" + kCustomText, cpu_config(), "",
                 "\xEF\xBB\xBF" + kCustomText, std::nullopt},
        LoadCase{"utf16_little_endian_with_mark", utf16_with_mark(kCustomText, false), cpu_config(),
                 "", utf16_with_mark(kCustomText, false), std::nullopt},
        LoadCase{"utf16_big_endian_with_mark", utf16_with_mark(kCustomText, true), cpu_config(), "",
                 utf16_with_mark(kCustomText, true), std::nullopt},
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
        LoadCase{"gbk_path_is_kept_as_backup", kGbkConfigText, ServerConfig{},
                 "Failed to read config.json: the file is not valid UTF-8 text: no UTF-8 "
                 "character starts at line 2, column 18 (byte offset 19; bytes 0xC4 0xE3 0xBA "
                 "0xC3); it may have been saved in a legacy code page such as GBK or Latin-1; "
                 "save it as UTF-8, using defaults; the unreadable file was kept as <bak>\n",
                 kDefaultConfigText, kGbkConfigText},
        LoadCase{"latin1_path_is_kept_as_backup", kLatin1, ServerConfig{},
                 "Failed to read config.json: the file is not valid UTF-8 text: no UTF-8 "
                 "character starts at line 2, column 21 (byte offset 22; bytes 0xE9 0x22 0x2C "
                 "0x0A); it may have been saved in a legacy code page such as GBK or Latin-1; "
                 "save it as UTF-8, using defaults; the unreadable file was kept as <bak>\n",
                 kDefaultConfigText, kLatin1},
        LoadCase{"utf16_cut_short_is_kept_as_backup", utf16_with_mark("{}", false) + "}",
                 ServerConfig{},
                 "Failed to read config.json: the file is UTF-16 text (little-endian byte-order "
                 "mark) with an odd number of bytes (7), using defaults; the unreadable file was "
                 "kept as <bak>\n",
                 kDefaultConfigText, utf16_with_mark("{}", false) + "}"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder cannot be read as a configuration, yet it is not moved aside or replaced by the
// defaults either.
TEST(LoadConfigFileTest, FolderInPlaceOfTheFileIsAReadErrorWithTheSystemText) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder / "config.json");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(folder / "config.json"), ServerConfig{});
  std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with("Failed to read config.json: ")) << line;
  // The line stops after "using defaults", with no word on a backup. The system's text and error
  // number differ between platforms, so only the fixed parts around them are compared.
  EXPECT_TRUE(line.ends_with("), using defaults\n")) << line;
  EXPECT_NE(line.find("(os error "), std::string::npos) << line;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "config.json"));
}

// The broken text exists nowhere else when the backup fails, so writing the defaults over it would
// lose the user's settings. The load still returns the defaults in memory.
TEST(LoadConfigFileTest, BrokenFileStaysWhenNoBackupCanBeKept) {
  ScratchFolder folder;
  folder.write("config.json", kWithoutBackend);
  // A folder under the backup's name is a portable way to make keeping the backup fail.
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

// Each new backup takes the plain name config.json.bak and pushes the earlier ones to higher
// numbers, until the oldest drop off the end.
TEST(LoadConfigFileTest, EachBrokenFileIsKeptAndOnlyTheOldestBackupsGo) {
  ScratchFolder folder;
  std::vector<std::string> broken;
  // Two rounds more than are kept, so exactly two backups must have been dropped by the end.
  for (int round = 0; round < kConfigBackupsKept + 2; ++round) {
    broken.push_back("broken number " + std::to_string(round));
    // Each text is different, so the checks below can tell which round a backup came from. The
    // write replaces the defaults that the previous round's load left.
    folder.write("config.json", broken.back());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_config(folder / "config.json"), ServerConfig{});
    std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line.ends_with("the unreadable file was kept as " +
                               platform::display_path(folder / "config.json.bak") + "\n"))
        << line;
  }
  EXPECT_EQ(folder.read("config.json"), kDefaultConfigText);
  EXPECT_EQ(folder.read("config.json.bak"), broken[kConfigBackupsKept + 1]);
  for (int age = 1; age < kConfigBackupsKept; ++age) {
    // With five kept there are seven broken texts, 0 to 6: config.json.bak holds number 6, .bak.1
    // number 5, and so on to .bak.4 with number 2. Numbers 0 and 1 are gone.
    EXPECT_EQ(folder.read("config.json.bak." + std::to_string(age)),
              broken[kConfigBackupsKept + 1 - age]);
  }
  // The names are spelled out, so changing kConfigBackupsKept from five needs a change here as
  // well.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"config.json", "config.json.bak",
                                                      "config.json.bak.1", "config.json.bak.2",
                                                      "config.json.bak.3", "config.json.bak.4"}));
}

// A file far too large for a configuration is measured, not read: a sparse file of several
// gigabytes costs nothing on disk, but a read of it would take long enough and memory enough
// to fail this test. It is moved aside whole.
TEST(LoadConfigFileTest, HugeFileIsRefusedUnreadAndKept) {
  ScratchFolder folder;
  // 3221225472 bytes, the number in the expected message. The shift is done in uintmax_t because 3
  // << 30 does not fit a 32-bit int.
  constexpr std::uintmax_t kHuge = std::uintmax_t{3} << 30;
  // resize_file works on an existing file only, so a one-byte file is made first and then
  // stretched.
  folder.write("config.json", "[");
  std::filesystem::resize_file(folder / "config.json", kHuge);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(folder / "config.json"), ServerConfig{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to read config.json: the file is 3221225472 bytes, larger than a "
            "configuration can be (1048576 bytes), using defaults; the unreadable file was kept "
            "as " +
                platform::display_path(folder / "config.json.bak") + "\n");
  EXPECT_EQ(folder.read("config.json"), kDefaultConfigText);
  EXPECT_EQ(std::filesystem::file_size(folder / "config.json.bak"), kHuge);
}

TEST(LoadConfigFileTest, SizeLimitIsInclusive) {
  ScratchFolder folder;
  // Blanks after the closing brace are valid JSON, so the padding changes the size and nothing
  // else: 1048576 bytes still load as kCustomText does.
  std::string at_limit = kCustomText + std::string(kLargestConfigBytes - kCustomText.size(), ' ');
  folder.write("config.json", at_limit);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(folder / "config.json"), cpu_config());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // One byte more, 1048577, crosses the limit, though the content is still valid JSON. It is
  // refused for its size and kept as the backup.
  folder.write("config.json", at_limit + " ");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(folder / "config.json"), ServerConfig{});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("the file is 1048577 bytes"),
            std::string::npos);
  EXPECT_EQ(folder.read("config.json.bak"), at_limit + " ");
}

#ifndef _WIN32
TEST(WriteConfigTest, FileWithAnApiKeyIsReadableByTheUserAlone) {
  ScratchFolder folder;
  auto file = folder / "config.json";
  // Masked to the nine read, write and execute bits, so that other mode bits cannot disturb the
  // comparison.
  auto mode = [&] {
    return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
  };
  // The umask belongs to the whole process. It is set to a known 022, which leaves new files
  // readable by others, so the check without a key does not depend on the caller's shell; the old
  // value is put back after the save.
  mode_t previous = ::umask(022);
  ServerConfig config;
  ASSERT_TRUE(write_config(config, file));
  ::umask(previous);
  EXPECT_NE(mode() & std::filesystem::perms::others_read, std::filesystem::perms::none)
      << "without a key the file stays as the user's defaults make it";

  // The second save replaces a file that others can read, so it has to narrow the mode to 0600 and
  // must not carry over that of the file it replaces.
  config.api_key = "sk-secret";
  ASSERT_TRUE(write_config(config, file));
  EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(load_config(file), config);
}
#endif

// A plain file stands where a folder is needed, so config.json can be neither found nor created.
// Unlike the folder in place of the file, this gives no message at all.
TEST(LoadConfigFileTest, UnreachableFileGivesTheDefaultsSilently) {
  ScratchFolder folder;
  folder.write("not-a-folder", "x");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(folder / "not-a-folder" / "config.json"), ServerConfig{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"not-a-folder"});
}

// A file whose bytes are kept nowhere else is never replaced by a save, nor is a file the user
// made read-only: the save is refused with the reason and the file stays byte for byte.
namespace fs = std::filesystem;

// Clears all three write bits, as a file counts as read-only here when nobody may write it; the
// read bits stay, so its content can still be judged.
void make_read_only(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// Windows deletes no read-only file, so the scratch folder could not be cleared otherwise.
struct WritableAgain {
  fs::path file;
  ~WritableAgain() {
    // A destructor must not throw, and the file may be gone by then, so the overload that reports
    // through an error code is used and its result dropped.
    std::error_code ignored;
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ignored);
  }
};

// One save of cpu_config() over an existing file: what was there, what stands in the way and how
// the refusal must begin.
struct RefusalCase {
  const char* name;
  std::string before;
  bool read_only;
  bool backup_blocked;  // a folder in the place of config.json.bak
  // The refusal's start, or empty when the save goes through.
  std::string refusal;
};

// GoogleTest finds this by the argument's namespace and shows the row's name in its output instead
// of a dump of the struct's bytes.
void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

class SaveRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SaveRefusalTest, ReplacesOnlyWhatIsKept) {
  const auto& row = GetParam();
  ScratchFolder folder;
  folder.write("config.json", row.before);
  // Declared after the folder, so it is destroyed before it: the file is writable again by the
  // time the folder is cleared.
  WritableAgain later{folder / "config.json"};
  if (row.read_only) make_read_only(folder / "config.json");
  if (row.backup_blocked) fs::create_directory(folder / "config.json.bak");

  ServerConfig edited = cpu_config();
  auto written = write_config(edited, folder / "config.json");
  // The save must go through: the new record reads back, and the old bytes are in the backup if
  // they could not be used.
  if (row.refusal.empty()) {
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(load_config(folder / "config.json"), edited);
    // kCustomText is the one usable text in the table, so anything else counts as unusable and
    // needs a backup. With the backup's name blocked there is no file to compare.
    if (!row.backup_blocked && row.before != kCustomText) {
      EXPECT_EQ(folder.read("config.json.bak"), row.before) << "kept before the save";
    }
    return;
  }
  ASSERT_FALSE(written);
  std::string expected = row.refusal;
  if (auto at = expected.find("<file>"); at != std::string::npos) {
    expected.replace(at, 6, platform::display_path(folder / "config.json"));
  }
  // Only the start is compared, so a row may stop early, as the read-only broken file's does after
  // the path.
  EXPECT_TRUE(written.error().starts_with(expected)) << written.error();
  EXPECT_EQ(folder.read("config.json"), row.before);
  // A refusal must leave the attribute as well as the bytes: the file is neither made writable nor
  // newly read-only.
  EXPECT_EQ(platform::file_is_read_only(folder / "config.json"), row.read_only);
  // Something under the backup's name is accepted only if the test put its folder there; a refused
  // save makes no backup of its own.
  EXPECT_FALSE(folder.exists("config.json.bak") && !row.backup_blocked);
}

// The broken read-only row expects the read-only message, so that reason comes before the unusable
// content. The last row shows that a blocked backup does not matter when the old file is valid,
// since no copy is needed.
INSTANTIATE_TEST_SUITE_P(
    Files, SaveRefusalTest,
    ::testing::Values(
        RefusalCase{"valid_file_is_replaced", kCustomText, false, false, ""},
        RefusalCase{"read_only_valid_file", kCustomText, true, false,
                    "config.json 是只读文件 (<file>)，设置没有保存；取消它的只读属性后再保存"},
        RefusalCase{"read_only_broken_file", kWithoutBackend, true, false,
                    "config.json 是只读文件 (<file>)"},
        RefusalCase{"unusable_file_is_kept_as_backup_first", kGbkConfigText, false, false, ""},
        RefusalCase{"unusable_file_without_a_backup", kGbkConfigText, false, true,
                    "config.json 无法使用 (the file is not valid UTF-8 text"},
        RefusalCase{"valid_file_needs_no_backup", kCustomText, false, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The same through the program's own path, as the settings page saves: the whole text.
TEST(WriteConfigTest, TheReadOnlyRefusalIsTheSettingsPagesText) {
  ScratchFolder folder;
  folder.write("config.json", kCustomText);
  WritableAgain later{folder / "config.json"};
  make_read_only(folder / "config.json");
  auto written = write_config(ServerConfig{}, folder / "config.json");
  ASSERT_FALSE(written);
  // The prefix stands on both sides, so this compares the refusal to its very end, where the table
  // above checks only its start.
  EXPECT_EQ("保存配置失败: " + written.error(), "保存配置失败: config.json 是只读文件 (" +
                                                    platform::display_path(folder / "config.json") +
                                                    ")，设置没有保存；取消它的只读属性后再保存");
}

// A read-only file that cannot be used is not moved aside either: it stays for its owner.
TEST(LoadConfigFileTest, AReadOnlyBrokenFileIsLeftAsItIs) {
  ScratchFolder folder;
  folder.write("config.json", kWithoutBackend);
  WritableAgain later{folder / "config.json"};
  make_read_only(folder / "config.json");
  // read_config_file returns the notice for the user beside the record, so the notice is checked
  // here and stderr is not.
  LoadedConfig loaded = read_config_file(folder / "config.json");
  EXPECT_EQ(loaded.config, ServerConfig{});
  EXPECT_NE(loaded.notice.find("它是只读文件，保持原样"), std::string::npos) << loaded.notice;
  EXPECT_EQ(folder.read("config.json"), kWithoutBackend);
  EXPECT_FALSE(folder.exists("config.json.bak"));
}

TEST(LoadConfigFileTest, EachProblemHasANoticeForTheUser) {
  ScratchFolder folder;
  folder.write("config.json", kGbkConfigText);
  // The first read moves the unusable file aside and writes the defaults. The second read below
  // therefore meets a valid file and has nothing to tell; a notice then would repeat the old
  // problem.
  LoadedConfig replaced = read_config_file(folder / "config.json");
  EXPECT_TRUE(replaced.notice.starts_with("config.json 无法使用 (the file is not valid UTF-8"))
      << replaced.notice;
  EXPECT_NE(replaced.notice.find("已另存为 " + platform::display_path(folder / "config.json.bak")),
            std::string::npos)
      << replaced.notice;
  EXPECT_TRUE(read_config_file(folder / "config.json").notice.empty()) << "the defaults are fine";
}

#ifndef _WIN32
// Root reads every file, so the file that cannot be read is shown as the user it belongs to
// sees it: a config.json of another account, mode 0600, in the user's own folder.
TEST(ConfigAsAnotherUserTest, AFileTheUserCannotReadIsNeverReplaced) {
  if (!testing::can_run_as_other_user()) GTEST_SKIP() << "needs root to become another user";
  ScratchFolder folder;
  folder.write("config.json", kCustomText);
  fs::permissions(folder / "config.json", fs::perms::owner_read | fs::perms::owner_write);
  // The folder is handed to the other user while config.json stays with root. Replacing a file by
  // renaming needs rights on the folder alone, so the system would allow the save, and the refusal
  // has to come from the program's own check.
  ASSERT_EQ(::chown(folder.path().c_str(), testing::kOtherUser, testing::kOtherUser), 0);

  auto seen = testing::run_as_other_user([&] {
    LoadedConfig loaded = read_config_file(folder / "config.json");
    auto written = write_config(cpu_config(), folder / "config.json");
    // Both outcomes return as one text: the notice comes first and the save's error follows the
    // newline, which is how the checks below find them. "saved" in its place would mean the
    // unreadable file was overwritten.
    return loaded.notice + "\n" + (written ? std::string("saved") : written.error());
  });
  ASSERT_TRUE(seen);
  std::string shown = platform::display_path(folder / "config.json");
  EXPECT_TRUE(seen->starts_with("无法读取 config.json (" + shown + ": Permission denied")) << *seen;
  EXPECT_NE(seen->find("\n无法读取 config.json (" + shown +
                       ": Permission denied (os error 13))，"
                       "为了不丢失其中的设置，没有覆盖它"),
            std::string::npos)
      << *seen;
  EXPECT_EQ(folder.read("config.json"), kCustomText);
  // Neither a backup nor a temporary file was left, although the user may create files in this
  // folder.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}
#endif

TEST(WriteConfigTest, ExtraKeyIsDroppedAndIntegerTemperatureWrittenAsFloat) {
  ScratchFolder folder;
  // Adds an unknown key after the opening brace and turns the temperature 0.1 into the integer 1.
  // Both are accepted by the load.
  folder.write("config.json",
               replaced(default_text_with("{", "{\n  \"theme\": \"dark\","), "0.1", "1"));
  ServerConfig loaded = load_config(folder / "config.json");
  EXPECT_EQ(loaded.temperature, 1.0f);

  ASSERT_TRUE(write_config(loaded, folder / "config.json"));
  // Equal to the default text but for 1.0: the unknown key is not carried through the record, and
  // the temperature keeps its decimal point. No backup is made, as the loaded file was usable.
  EXPECT_EQ(folder.read("config.json"), default_text_with("0.1", "1.0"));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

TEST(WriteConfigTest, BackslashedPathIsWrittenDoubledAndReadBack) {
  ScratchFolder folder;
  ServerConfig config;
  config.model_path = "C:\\models\\qwen.gguf";
  ASSERT_TRUE(write_config(config, folder / "config.json"));
  // The raw string shows the file's own bytes, with two backslashes for each one in the path as
  // JSON requires. Reading it back must undo the doubling.
  EXPECT_NE(folder.read("config.json").find(R"("model_path": "C:\\models\\qwen.gguf")"),
            std::string::npos);
  EXPECT_EQ(load_config(folder / "config.json"), config);
}

TEST(WriteConfigTest, UnwritableFolderGivesTheSystemText) {
  ScratchFolder folder;
  folder.write("plain-file", "x");
  // The parent is a plain file, so the write fails for root as well, which removed write
  // permissions would not achieve.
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
  // JSON has no way to write infinity. The save has to fail while making the text, before it
  // touches the file, and name the key.
  config.temperature = std::numeric_limits<float>::infinity();
  auto written = write_config(config, folder / "config.json");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Failed to serialize config: `temperature`"))
      << written.error();
  EXPECT_EQ(folder.read("config.json"), kCustomText);
}

TEST(WholeFileTest, ReaderNeverSeesAHalfWrittenFile) {
  ScratchFolder folder;
  // The two texts share no letter and differ in length, so a mixture, a cut-off text or an empty
  // file equals neither of them.
  const std::string first(200000, 'a');
  const std::string second(100000, 'b');
  auto file = folder / "config.json";
  // The file has to exist before the reader starts, since a read that fails is counted as torn.
  ASSERT_TRUE(replace_whole_file(file, first));

  std::atomic<bool> done{false};
  std::atomic<int> failed_writes{0};
  std::thread writer([&] {
    for (int round = 0; round < 200; ++round) {
      // Round 0 writes the second text over the first, so each round changes the content. Failures
      // are counted and checked after the join, which keeps assertions out of the thread.
      if (!replace_whole_file(file, round % 2 ? first : second)) ++failed_writes;
    }
    done = true;
  });
  int reads = 0;
  int torn_reads = 0;
  // Reads at least once, even if the writer has finished before this loop begins.
  while (!done || reads == 0) {
    auto content = read_whole_file(file);
    // A failed read counts too: the name must not be missing for a moment between the old file and
    // the new one.
    if (!content || (*content != first && *content != second)) ++torn_reads;
    ++reads;
#ifdef _WIN32
    // An open reader blocks the replacement, which tries again every 2 ms for at most a
    // second. A reader that leaves gaps of 1 ms could meet every one of those tries under Wine
    // on a loaded machine (seen once); a gap longer than the tries' spacing always takes one.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
#endif
  }
  writer.join();
  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(torn_reads, 0) << "of " << reads << " reads";
  // No temporary file may remain after 200 replacements.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

// Which writer comes last is chance, so either text is accepted, but it has to be whole. Both
// writers must also succeed in all their rounds, which they could not rely on if they shared one
// temporary file.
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
  // On failure only the size is printed, not up to 70000 letters: 50000 or 70000 would point to
  // mixed content, another number to a cut.
  EXPECT_TRUE(content == texts[0] || content == texts[1]) << content.size();
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

TEST(ConfigFilePathTest, BesideTheExecutableOrRelative) {
  EXPECT_EQ(config_file_path(std::filesystem::path("/opt/zelvoro")),
            std::filesystem::path("/opt/zelvoro/config.json"));
  // When the executable's folder is unknown, the path is relative and so depends on the current
  // directory.
  EXPECT_EQ(config_file_path(fail("no exe path")), std::filesystem::path("config.json"));
}

}  // namespace
}  // namespace zelvoro
