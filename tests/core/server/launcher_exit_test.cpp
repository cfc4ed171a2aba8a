#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/platform/process.h"
#include "core/platform/socket.h"
#include "core/server/leftover_server.h"
#include "core/server/server_record.h"
#include "core/server/supervisor_sandbox.h"
#include "support/line_source.h"
#include "support/watched_process.h"

namespace zelvoro::testing {
namespace {

// No server outlives Zelvoro: when the launcher is killed (it cannot clean up), its server
// ends with it, and neither keeps the launcher's port. The record it left names a process that
// is gone, so a later Zelvoro finds no leftover and removes the record.
TEST_F(SupervisorTest, AKilledLaunchersServerEndsWithItAndThePortIsFree) {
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
  auto server_pid =
      static_cast<std::uint32_t>(std::stoul(pid_line.substr(pid_line.find(": ") + 2)));
  ASSERT_FALSE(lines.next_starting_with("log-event \"[stderr] main: model loaded").empty());
  ASSERT_TRUE(read_server_record(server_record_path(folder()))) << "the launch recorded it";

  WatchedProcess server_process(server_pid);
  ASSERT_TRUE(server_process.valid());
  ASSERT_TRUE(launcher->terminate());
  ASSERT_EQ(launcher->wait().value(), kKilledExit);

  EXPECT_TRUE(server_process.ends_within_ten_seconds()) << "the server outlived its launcher";
  auto listener = platform::tcp_listen("127.0.0.1:" + port);
  EXPECT_TRUE(listener) << "the launcher's port is still held: " << listener.error();

  EXPECT_EQ(find_leftover_server(folder(), server), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(server_record_path(folder())));
  if (server_process.alive()) server_process.kill();
}

}  // namespace
}  // namespace zelvoro::testing
