#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/api_key/key_file.h"
#include "core/platform/file_access.h"
#include "core/server/supervisor_sandbox.h"
#include "support/scoped_environment.h"

namespace zelvoro::testing {
namespace {

// Keeps the key file of these tests in their own folder where the platform allows it (POSIX:
// the per-user runtime folder is taken from the environment).
class ApiKeyLaunchTest : public SupervisorTest {
#ifndef _WIN32
  ScratchFolder runtime_;
  ScopedEnvironment variable_{"XDG_RUNTIME_DIR", runtime_.path().string()};
#endif
};

// The key reaches the server as the path of a file only the user can read, never on the
// command line (which every local user can see) nor in the log.
TEST_F(ApiKeyLaunchTest, KeyReachesTheServerThroughAPrivateFileAndNeverTheLog) {
  config.api_key = "sk-Zelvoro-launch-key";
  start("write-args args.txt\n" + kReadyScript);
  ASSERT_TRUE(wait_ready());

  auto folder = platform::private_folder();
  ASSERT_TRUE(folder) << folder.error();
  auto key_file = *folder / "api-key";
  EXPECT_EQ(read_text_file(key_file), "sk-Zelvoro-launch-key\n");
  std::string arguments = read_text_file(this->folder() / "llama" / "args.txt");
  EXPECT_TRUE(arguments.ends_with("--threads\n4\n--device\nnone\n--api-key-file\n" +
                                  shown(key_file) + "\n"))
      << arguments;
  EXPECT_EQ(logs_starting_with("[启动] llama-server ").at(0),
            "[启动] llama-server -m=" + shown(model_file()) +
                " --host=127.0.0.1 --port=" + sandbox_port_text() +
                " -c=4096 -b=512 --temp=0.1 --top-p=0.7 "
                "--repeat-penalty=1.05 --threads=4 --device=none --api-key-file=" +
                shown(key_file));
  for (const auto& event : events->events()) {
    EXPECT_EQ(event.payload.dump().find("sk-Zelvoro-launch-key"), std::string::npos)
        << event.name << " " << event.payload.dump();
  }
}

// A key that was cleared must not stay on disk: the next start without a key removes the file
// the earlier start wrote, and removing a file that is not there is no failure.
TEST_F(ApiKeyLaunchTest, AStartWithoutAKeyRemovesTheKeyFileOfAnEarlierStart) {
  config.api_key = "sk-Zelvoro-cleared-key";
  start(kReadyScript);
  ASSERT_TRUE(wait_ready());
  auto folder = platform::private_folder();
  ASSERT_TRUE(folder) << folder.error();
  ASSERT_TRUE(std::filesystem::exists(*folder / "api-key"));
  request_stop(app, server);
  ASSERT_TRUE(wait_status("stopped"));

  config.api_key.clear();
  start(kReadyScript);
  ASSERT_TRUE(events->wait_until([](const std::vector<RecordedEvent>& all) {
    return std::count(all.begin(), all.end(), status_event("running")) == 2;
  }));
  EXPECT_FALSE(std::filesystem::exists(*folder / "api-key"));
  EXPECT_TRUE(logs_starting_with("[启动] Failed").empty());
  EXPECT_TRUE(remove_api_key_file());
}

TEST_F(ApiKeyLaunchTest, WithoutAKeyTheCommandLineIsAsBefore) {
  start("write-args args.txt\n" + kReadyScript);
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(read_text_file(folder() / "llama" / "args.txt").find("--api-key"), std::string::npos);
}

// A key the server would misread is refused before any launch, on either back end: no Vulkan
// attempt fails over it and no server starts open.
TEST_F(ApiKeyLaunchTest, KeyTheServerCannotUseStopsTheStartBeforeAnyLaunch) {
  const std::string refused = "[启动错误] `api_key` must not start with '#'";
  config.api_key = "#sk";
  std::size_t starts = 0;
  for (const char* backend : {"cpu", "vulkan"}) {
    config.backend = backend;
    start(kReadyScript);
    ++starts;
    ASSERT_TRUE(events->wait_until([&](const std::vector<RecordedEvent>& all) {
      return static_cast<std::size_t>(std::count(all.begin(), all.end(), log_event(refused))) ==
                 starts &&
             static_cast<std::size_t>(
                 std::count(all.begin(), all.end(), status_event("stopped"))) == starts;
    })) << backend;
  }
  EXPECT_TRUE(launched_pids().empty());
  EXPECT_TRUE(logs_starting_with("[启动] 使用").empty());
  EXPECT_TRUE(events->payloads("vulkan-fallback").empty());
}

}  // namespace
}  // namespace zelvoro::testing
