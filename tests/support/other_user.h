#pragma once

// Runs a piece of a test as another user of the machine, where the test runs as root (POSIX):
// what one user may not do to another's files and connections can only be shown that way,
// and root itself ignores file permissions.

#include <functional>
#include <optional>
#include <string>

#ifndef _WIN32
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#endif

namespace zelvoro::testing {

// The user and group the piece runs as: "nobody" on Debian.
inline constexpr unsigned kOtherUser = 65534;

// Whether this test process can become another user.
inline bool can_run_as_other_user() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

// Runs `piece` in a child process that has become kOtherUser (user, group, no supplementary
// groups) and gives back what it returned; nothing when the child could not change its user
// or did not finish within a minute (it is then killed). The child only runs `piece` and
// exits: no thread of the test process is in it.
inline std::optional<std::string> run_as_other_user(const std::function<std::string()>& piece) {
#ifdef _WIN32
  (void)piece;
  return std::nullopt;
#else
  int ends[2];
  if (::pipe(ends) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(ends[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      ::_exit(3);
    }
    std::string answer = piece();
    const char* at = answer.data();
    std::size_t left = answer.size();
    while (left > 0) {
      ssize_t written = ::write(ends[1], at, left);
      if (written <= 0) ::_exit(4);
      at += written;
      left -= static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string answer;
  bool complete = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{ends[0], POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got < 0) break;
    if (got == 0) {
      complete = true;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  if (!complete) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
#endif
}

}  // namespace zelvoro::testing
