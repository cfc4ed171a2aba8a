#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/process.h"
#include "core/platform/socket.h"
#include "core/server/leftover_server.h"
#include "core/server/server_record.h"
#include "core/server/supervisor_sandbox.h"
#include "support/line_source.h"
#include "support/tiny_model.h"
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

// A router's model servers are the launcher's grandchildren, and one that is still loading
// does not watch its router: they end with a killed launcher too, within five seconds.
TEST_F(SupervisorTest, AKilledLaunchersRouterTakesItsModelServersAlong) {
  config.serve_mode = "library";
  std::filesystem::copy_file(tiny_model_file(), model_file(),
                             std::filesystem::copy_options::overwrite_existing);
  write_text_file(folder() / "llama" / "loading.script", "ignore-stop\nstay\n");
  write_fake_script(folder(),
                    "child loading.script\nchild loading.script\n"
                    "err srv  server_on_li: listening on http://127.0.0.1:{port}\nstay\n");
  save_config();
  auto launcher = platform::spawn_process(ZELVORO_LAUNCH_AND_HOLD_PORT, {shown(folder())});
  ASSERT_TRUE(launcher) << launcher.error();
  LineSource lines(*launcher->take_stdout());
  std::string pid_line = lines.next_starting_with("log-event \"[进程] PID: ");
  ASSERT_FALSE(pid_line.empty());
  WatchedProcess router(
      static_cast<std::uint32_t>(std::stoul(pid_line.substr(pid_line.find(": ") + 2))));
  std::vector<std::unique_ptr<WatchedProcess>> model_servers;
  for (int i = 0; i < 2; ++i) {
    std::string child = lines.next_starting_with("log-event \"child ");
    ASSERT_FALSE(child.empty());
    model_servers.push_back(std::make_unique<WatchedProcess>(
        static_cast<std::uint32_t>(std::stoul(child.substr(child.find("child ") + 6)))));
    ASSERT_TRUE(model_servers.back()->valid());
  }

  ASSERT_TRUE(launcher->terminate());
  ASSERT_EQ(launcher->wait().value(), kKilledExit);
  EXPECT_TRUE(router.ends_within(5000)) << "the router outlived its launcher";
  for (const auto& model_server : model_servers) {
    EXPECT_TRUE(model_server->ends_within(5000)) << "a model server outlived the launcher";
    if (model_server->alive()) model_server->kill();
  }
  if (router.alive()) router.kill();
}

}  // namespace
}  // namespace zelvoro::testing
