/*
 * Checks the text made from an operating system error code, and the two functions that turn a
 * thread's latest error into such text. The parameterized test fixes the shape of os_error_text()
 * for known and unknown codes. The last test then relies on os_error_text() as the yardstick for
 * last_os_error_text() and last_socket_error_text().
 */
#include "core/platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#endif

#include "core/text/utf8.h"

namespace zelvoro::platform {
namespace {

struct ErrorCase {
  const char* name;
  int code;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case prints its name instead of
// the bytes of the struct.
void PrintTo(const ErrorCase& row, std::ostream* out) { *out << row.name; }

class OsErrorTextTest : public ::testing::TestWithParam<ErrorCase> {};

// One line of valid UTF-8 that a log line or a dialog can carry: the message, then the code.
TEST_P(OsErrorTextTest, IsTheMessageFollowedByTheCode) {
  std::string text = os_error_text(GetParam().code);
  std::string suffix = " (os error " + std::to_string(GetParam().code) + ")";
  // Stops the test here because the size subtractions below are unsigned and would wrap for a
  // shorter text. Being strictly greater also leaves message at least one character, which
  // message.back() needs.
  ASSERT_GT(text.size(), suffix.size()) << text;
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
  std::string message = text.substr(0, text.size() - suffix.size());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(message.back(), ' ') << text;
  EXPECT_TRUE(is_valid_utf8(text)) << text;
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Windows, OsErrorTextTest,
                         ::testing::Values(ErrorCase{"file_not_found", ERROR_FILE_NOT_FOUND},
                                           ErrorCase{"access_denied", ERROR_ACCESS_DENIED},
                                           ErrorCase{"address_in_use", WSAEADDRINUSE},
                                           ErrorCase{"no_such_code", 0x2000ABCD}),
                         [](const auto& info) { return std::string(info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(Posix, OsErrorTextTest,
                         ::testing::Values(ErrorCase{"file_not_found", ENOENT},
                                           ErrorCase{"address_in_use", EADDRINUSE},
                                           ErrorCase{"no_such_code", 99999}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Each is read before anything else can change it.
TEST(SystemErrorTest, LastErrorsAreReadFromTheirOwnSources) {
#ifdef _WIN32
  SetLastError(ERROR_ACCESS_DENIED);
  std::string os_text = last_os_error_text();
  WSASetLastError(WSAECONNREFUSED);
  std::string socket_text = last_socket_error_text();
  EXPECT_EQ(os_text, os_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(socket_text, os_error_text(WSAECONNREFUSED));
#else
  // Both functions read errno here, so the first text has to be taken before the second value is
  // set. The comparisons wait until both are read, as os_error_text() could itself change errno.
  errno = EACCES;
  std::string os_text = last_os_error_text();
  errno = ECONNREFUSED;
  std::string socket_text = last_socket_error_text();
  EXPECT_EQ(os_text, os_error_text(EACCES));
  EXPECT_EQ(socket_text, os_error_text(ECONNREFUSED));
#endif
}

}  // namespace
}  // namespace zelvoro::platform
