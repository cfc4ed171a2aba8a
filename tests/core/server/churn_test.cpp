#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#ifdef __linux__
#include <unistd.h>
#endif

#include "core/config/config_file.h"
#include "core/server/server_process.h"
#include "core/server/start_task.h"
#include "core/server/stop_request.h"
#include "support/fake_server_folder.h"

namespace zelvoro::testing {
namespace {

using namespace std::chrono_literals;

#ifdef __linux__

// Counts the ends of runs ("stopped" and "error") and nothing else: hundreds of runs would
// make a recording of every event slow to search.
class EndCounter : public EventEmitter {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (event != "status-event" || !payload.is_string()) return;
    const auto& status = payload.get_ref<const std::string&>();
    std::lock_guard guard(lock_);
    if (status == "stopped" || status == "error") ++ends_;
    if (status == "running") ++running_;
    changed_.notify_all();
  }
  bool wait_for_ends(int ends) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 60s, [&] { return ends_ >= ends; });
  }
  bool wait_for_running(int running) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 60s, [&] { return running_ >= running; });
  }
  int ends() {
    std::lock_guard guard(lock_);
    return ends_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int ends_ = 0;
  int running_ = 0;
};

std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Processes whose parent is this one, ended ones not yet waited for included.
std::size_t children() {
  std::string self = std::to_string(::getpid());
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    std::string parent;
    fields >> state >> parent;
    if (parent == self) ++count;
  }
  return count;
}

struct Usage {
  std::size_t descriptors;
  std::size_t threads;
  std::size_t children;
};

Usage usage() { return {entries_in("/proc/self/fd"), entries_in("/proc/self/task"), children()}; }

class ChurnTest : public ::testing::Test {
 protected:
  ChurnTest() {
    install_fake_server(folder_.path());
    write_text_file(folder_.path() / "models" / "tiny.gguf", "");
    app_.events = counter_;
    app_.exe_dir = [folder = folder_.path()]() -> Result<std::filesystem::path> { return folder; };
  }

  void configure(const std::string& backend, const std::string& script) {
    ServerConfig config;
    config.host = "127.0.0.1";
    config.api_port = 58187;
    config.backend = backend;
    ASSERT_TRUE(write_config(config, config_file_path(folder_.path())));
    write_fake_script(folder_.path(), script);
  }

  // One run: start, optionally stop (at once, or once running), and wait for its end.
  void cycle(bool stop_when_running, bool stop_at_once) {
    int ends = counter_->ends();
    ASSERT_TRUE(start_in_background(app_, server_));
    if (stop_at_once) request_stop(app_, server_);
    if (stop_when_running) {
      ASSERT_TRUE(counter_->wait_for_running(++running_));
      request_stop(app_, server_);
    }
    ASSERT_TRUE(counter_->wait_for_ends(ends + 1)) << "a run did not end";
  }

  ScratchFolder folder_;
  std::shared_ptr<EndCounter> counter_ = std::make_shared<EndCounter>();
  AppContext app_;
  ServerProcess server_;
  int running_ = 0;
};

const std::string kReady =
    "err main: model loaded\n"
    "err main: server is listening on http://127.0.0.1:58187 - starting the main loop\n"
    "err srv  update_slots: all slots are idle\n";

// Hundreds of runs that end every way a run can end leave no descriptor, thread or process
// behind. Threads end a moment after the run has told its end, so their count is waited for.
TEST_F(ChurnTest, RunsEndingEveryWayLeakNothing) {
  configure("cpu", kReady);
  cycle(true, false);  // the launcher thread is created once, by the first launch
  // The warm-up run's threads may still be finishing: the baseline can only be too high, and
  // leaks show as growth over hundreds of runs.
  Usage before = usage();

  for (int round = 0; round < 60; ++round) {
    configure("cpu", kReady);
    cycle(true, false);  // stopped once running
    cycle(false, true);  // stopped at once, before or after the launch
    configure("cpu", "crash\n");
    cycle(false, false);  // crashed
    configure("cpu", "err bye\nexit 0\n");
    cycle(false, false);                         // ended by itself
    configure("vulkan", "err loading\nstay\n");  // stopped during the Vulkan watch
    int ends = counter_->ends();
    ASSERT_TRUE(start_in_background(app_, server_));
    while (!server_.registered()) std::this_thread::sleep_for(1ms);
    request_stop(app_, server_);
    ASSERT_TRUE(counter_->wait_for_ends(ends + 1));
  }
  EXPECT_EQ(server_.status(), ServerStatus::kStopped);

  auto deadline = std::chrono::steady_clock::now() + 30s;
  Usage after = usage();
  while ((after.threads > before.threads || after.descriptors > before.descriptors ||
          after.children > before.children) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);  // the last runs' threads finish after their end
    after = usage();
  }
  EXPECT_LE(after.descriptors, before.descriptors) << "descriptors leaked";
  EXPECT_LE(after.threads, before.threads) << "threads leaked";
  EXPECT_EQ(after.children, 0u) << "processes left behind";
}

#else

TEST(ChurnTest, RunsEndingEveryWayLeakNothing) {
  GTEST_SKIP() << "counts descriptors, threads and children through /proc";
}

#endif

}  // namespace
}  // namespace zelvoro::testing
