#include "core/server/server_process.h"

#include <gtest/gtest.h>

namespace zelvoro {
namespace {

TEST(UnregisterServerTest, ClearsTheRecordOnlyForTheProcessItNames) {
  ServerProcess server;
  platform::ProcessRef old_server(100, nullptr);
  platform::ProcessRef new_server(200, nullptr);
  server.pid->set(new_server);
  server.is_running->store(true);

  EXPECT_FALSE(unregister_server(*server.pid, *server.is_running, old_server));
  EXPECT_TRUE(server.is_running->load());
  ASSERT_TRUE(server.pid->get());
  EXPECT_EQ(server.pid->get()->id(), 200u);

  EXPECT_TRUE(unregister_server(*server.pid, *server.is_running, new_server));
  EXPECT_FALSE(server.is_running->load());
  EXPECT_FALSE(server.pid->get());

  EXPECT_FALSE(unregister_server(*server.pid, *server.is_running, new_server))
      << "the second party to finish changes nothing";
}

TEST(ServerProcessTest, CopiesShareOneState) {
  ServerProcess server;
  ServerProcess copy = server;
  copy.stop_requested->store(true);
  copy.pid->set(platform::ProcessRef(7, nullptr));
  EXPECT_TRUE(server.stop_requested->load());
  EXPECT_EQ(server.pid->get()->id(), 7u);
}

}  // namespace
}  // namespace zelvoro
