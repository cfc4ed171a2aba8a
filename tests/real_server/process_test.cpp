// The platform layer's stop request against the real llama-server, where the exit code tells
// how the server ended: by its own clean-up, or by the system's default handling.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "real_server/held_model.h"
#include "real_server/real_server_sandbox.h"
#include "support/line_source.h"
#include "support/process_deadline.h"
#ifdef _WIN32
#include "support/wine.h"
#endif

namespace zelvoro::testing {
namespace {

class RealServerProcessTest : public RealServerTest {
 protected:
  ~RealServerProcessTest() override {
    if (!child_) return;
    if (auto ended = child_->try_wait(); ended && !*ended) {
      (void)child_->terminate();
      (void)child_->wait();
    }
  }

  // The server started as the supervisor starts it, standard error read here.
  LineSource spawn(const std::filesystem::path& model) {
    auto spawned = platform::spawn_process(
        server_program(), {"-m", platform::display_path(model), "--host", "127.0.0.1", "--port",
                           std::to_string(config.api_port), "-c", "512", "--threads", "2"});
    EXPECT_TRUE(spawned) << spawned.error();
    if (!spawned) return LineSource(platform::PipeReader());
    child_.emplace(std::move(*spawned));
    deadline_.emplace(child_->ref(), kServerWait);
    return LineSource(*child_->take_stderr());
  }

  std::optional<platform::ChildProcess> child_;
  std::optional<ProcessDeadline> deadline_;
};

TEST_F(RealServerProcessTest, ThePoliteRequestEndsARunningServerThroughItsOwnCleanUp) {
  auto errors = spawn(use_tiny_model("models/tiny.gguf"));
  ASSERT_TRUE(child_);
  ASSERT_FALSE(errors.next_containing("listening on").empty());

  platform::request_process_end(child_->ref());
  EXPECT_FALSE(errors.next_containing("cleaning up before exit").empty());
  EXPECT_EQ(child_->wait().value(), 0u);
}

#ifdef _WIN32
// Windows' default handling of Ctrl+C ends a console program with STATUS_CONTROL_C_EXIT; Wine's
// ends it with 0, which only the missing clean-up tells from the server's own end.
std::uint32_t ended_by_the_systems_default() { return running_under_wine() ? 0u : 0xC000013Au; }
#else
std::uint32_t ended_by_the_systems_default() { return 128 + SIGTERM; }
#endif

TEST_F(RealServerProcessTest, ThePoliteRequestDuringLoadingEndsItThroughTheSystemsDefault) {
  if (!HeldModel::possible()) GTEST_SKIP() << HeldModel::kUnavailable;
  HeldModel held(folder());
  ASSERT_TRUE(held.ready());
  auto errors = spawn(held.path());
  ASSERT_TRUE(child_);
  ASSERT_FALSE(errors.next_containing("loading model '").empty());

  platform::request_process_end(child_->ref());
  EXPECT_EQ(child_->wait().value(), ended_by_the_systems_default());
  EXPECT_EQ(errors.next_containing("cleaning up before exit"), "")
      << "the server's own clean-up is set up only once the model has loaded";
}

}  // namespace
}  // namespace zelvoro::testing
