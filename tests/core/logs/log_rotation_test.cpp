/*
 * Checks the naming of session files and the choice of files to delete. session_name turns a time
 * into a sortable name, the part functions add a suffix, and session_of takes the suffix off again
 * or returns an empty text for a foreign file. files_to_remove builds on these names: it works
 * from a plain list of names and sizes, so the rotation cases need no files on disk.
 */
#include "core/logs/log_rotation.h"

#include <gtest/gtest.h>

#include <regex>

namespace zelvoro {
namespace {

struct SessionCase {
  const char* name;
  std::string file;
  // Empty when the file does not belong to the log, which also keeps it from being counted or
  // deleted.
  std::string session;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its output
// instead of the raw bytes of the struct.
void PrintTo(const SessionCase& row, std::ostream* out) { *out << row.name; }

class SessionOfTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionOfTest, KnowsOnlyItsOwnFiles) {
  EXPECT_EQ(session_of(GetParam().file), GetParam().session);
}

// The whole name has to match: eight digits, six digits, three digits, then ".log" or ".1.log". A
// near miss such as ".2.log", ".log.bak" or a letter among the digits is a foreign file, and so
// one that the log leaves alone.
INSTANTIATE_TEST_SUITE_P(
    Names, SessionOfTest,
    ::testing::Values(SessionCase{"current_part", "server-20261217-083000-123.log",
                                  "server-20261217-083000-123"},
                      SessionCase{"earlier_part", "server-20261217-083000-123.1.log",
                                  "server-20261217-083000-123"},
                      SessionCase{"user_file", "notes.txt", ""},
                      SessionCase{"other_suffix", "server-20261217-083000-123.log.bak", ""},
                      SessionCase{"second_earlier_part", "server-20261217-083000-123.2.log", ""},
                      SessionCase{"letters_in_the_stamp", "server-2026121x-083000-123.log", ""},
                      SessionCase{"short_stamp", "server-20261217-0830-123.log", ""},
                      SessionCase{"no_stamp", "server-.log", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionNameTest, LocalTimeToTheMillisecondSortsLikeTime) {
  auto now = std::chrono::system_clock::now();
  std::string first = session_name(now);
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(server-\d{8}-\d{6}-\d{3})"))) << first;
  // One millisecond is the smallest step the name can show; two sessions started closer together
  // would get the same stamp.
  EXPECT_LT(first, session_name(now + std::chrono::milliseconds(1)));
  // Forty days is longer than a month, so the month changes too and has to be padded and placed
  // for text order to follow time.
  EXPECT_LT(first, session_name(now + std::chrono::hours(24 * 40)));
  // Both suffixes lead back to the same session, which is how the two parts are kept or deleted
  // together.
  EXPECT_EQ(session_of(current_part_file(first)), first);
  EXPECT_EQ(session_of(earlier_part_file(first)), first);
}

// Sessions "a" to "e" stand for server-20260101-00000N-000; sizes in bytes.
std::string file(char session, bool earlier = false) {
  // 'c' gives '1' + 2 = '3' and so "server-20260101-000003-000": later letters are newer sessions.
  std::string name =
      "server-20260101-00000" + std::string(1, static_cast<char>('1' + (session - 'a'))) + "-000";
  return earlier ? earlier_part_file(name) : current_part_file(name);
}
std::string session(char which) { return session_of(file(which)); }

struct RotationCase {
  const char* name;
  std::vector<KeptLogFile> files;
  char current;
  LogLimits limits;
  // May be listed in any order, as the test sorts it before comparing.
  std::vector<std::string> removed;
};

void PrintTo(const RotationCase& row, std::ostream* out) { *out << row.name; }

class RotationTest : public ::testing::TestWithParam<RotationCase> {};

TEST_P(RotationTest, KeepsTheNewestSessionsWithinTheBounds) {
  const auto& row = GetParam();
  // The current session is passed by name because it need not be the newest in the list; one row
  // makes it the oldest.
  auto removed = files_to_remove(row.files, session(row.current), row.limits);
  auto expected = row.removed;
  // The result is not sorted here, so files_to_remove itself has to return the files in name
  // order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
}

// Limits are sessions, total bytes and part bytes. Three files of 40 make 120, over 90, so the
// oldest goes and 80 stay. With both parts of "a" at 30 and "b" at 50 the sum is 110, over 60, and
// "a" goes whole. The current session is kept even at 160 of 100 bytes, and with room for one
// session it stays while newer ones go. The foreign files of 1000 bytes each are left out of the
// sum, so 20 of 30 is within the bounds.
INSTANTIATE_TEST_SUITE_P(
    Bounds, RotationTest,
    ::testing::Values(
        RotationCase{"within_bounds", {{file('a'), 10}, {file('b'), 10}}, 'b', {3, 100, 50}, {}},
        RotationCase{"too_many_sessions",
                     {{file('a'), 1}, {file('b'), 1}, {file('c'), 1}, {file('d'), 1}},
                     'd',
                     {2, 100, 50},
                     {file('a'), file('b')}},
        RotationCase{"too_many_bytes_removes_the_oldest_first",
                     {{file('a'), 40}, {file('b'), 40}, {file('c'), 40}},
                     'c',
                     {10, 90, 50},
                     {file('a')}},
        RotationCase{"a_session_goes_with_both_parts",
                     {{file('a', true), 30}, {file('a'), 30}, {file('b'), 50}},
                     'b',
                     {10, 60, 50},
                     {file('a', true), file('a')}},
        RotationCase{"the_current_session_stays_even_when_over_the_size",
                     {{file('a'), 10}, {file('b', true), 80}, {file('b'), 80}},
                     'b',
                     {10, 100, 80},
                     {file('a')}},
        RotationCase{"a_current_session_older_than_others_stays",
                     {{file('a'), 10}, {file('b'), 10}, {file('c'), 10}},
                     'a',
                     {1, 100, 50},
                     {file('b'), file('c')}},
        RotationCase{"other_files_are_neither_counted_nor_removed",
                     {{"notes.txt", 1000}, {"server.log", 1000}, {file('a'), 10}, {file('b'), 10}},
                     'b',
                     {10, 30, 50},
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvoro
