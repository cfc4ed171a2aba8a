#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "core/platform/process.h"
#include "core/platform/socket.h"
#include "core/server/supervisor_sandbox.h"

namespace zelvoro::testing {
namespace {

// Lines the launcher prints, read as they come.
class LineSource {
 public:
  explicit LineSource(platform::PipeReader pipe) : pipe_(std::move(pipe)) {}

  // The next line that starts with `prefix`, or "" when the stream ends first.
  std::string next_starting_with(const std::string& prefix) {
    for (;;) {
      std::size_t newline;
      while ((newline = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (line.starts_with(prefix)) return line;
      }
      char buffer[512];
      auto count = pipe_.read_some(buffer, sizeof buffer);
      if (!count || *count == 0) return "";
      pending_.append(buffer, *count);
    }
  }

 private:
  platform::PipeReader pipe_;
  std::string pending_;
};

bool alive(int descriptor) {
  pollfd entry{descriptor, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

// The server is meant to outlive a launcher that is killed, but not to keep the launcher's
// sockets: a port the launcher held must be free again once the launcher is gone.
TEST_F(SupervisorTest, ServerOutlivesAKilledLauncherWithoutKeepingItsPort) {
  write_fake_script(folder(), "err main: model loaded\nstay\n");
  save_config();
  auto launcher = platform::spawn_process(ZELVORO_LAUNCH_AND_HOLD_PORT, {shown(folder())});
  ASSERT_TRUE(launcher) << launcher.error();
  LineSource lines(*launcher->take_stdout());

  std::string port_line = lines.next_starting_with("port ");
  ASSERT_FALSE(port_line.empty());
  std::string port = port_line.substr(5);
  std::string pid_line = lines.next_starting_with("log-event \"[进程] PID: ");
  ASSERT_FALSE(pid_line.empty());
  pid_t server_pid = static_cast<pid_t>(std::stol(pid_line.substr(pid_line.find(": ") + 2)));
  ASSERT_FALSE(lines.next_starting_with("log-event \"[stderr] main: model loaded").empty());

  int server = static_cast<int>(::syscall(SYS_pidfd_open, server_pid, 0));
  ASSERT_GE(server, 0);
  ASSERT_TRUE(launcher->terminate());
  ASSERT_EQ(launcher->wait().value(), 128u + SIGKILL);

  EXPECT_TRUE(alive(server)) << "the server died with its launcher";
  auto listener = platform::tcp_listen("127.0.0.1:" + port);
  EXPECT_TRUE(listener) << "the launcher's port is still held: " << listener.error();

  ::syscall(SYS_pidfd_send_signal, server, SIGKILL, nullptr, 0);
  pollfd entry{server, POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 10000), 1) << "the server did not end";
  ::close(server);
}

}  // namespace
}  // namespace zelvoro::testing
#endif
