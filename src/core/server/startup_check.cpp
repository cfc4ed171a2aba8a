#include "core/server/startup_check.h"

#include <array>
#include <chrono>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/server/exit_code.h"
#include "core/server/output_pump.h"
#include "core/server/readiness.h"

namespace zelvoro {
namespace {

using namespace std::chrono_literals;

constexpr auto kLookInterval = 100ms;
constexpr long long kWholeSecondsToPass = 5;  // done at the first look after more than five
constexpr std::size_t kErrorLinesTolerated = 2;

constexpr std::array<std::string_view, 12> kVulkanFailureWords{
    "error",     "fail",      "not support", "unsupported", "cannot", "unable",
    "not found", "no device", "no suitable", "missing",     "init",   "invalid"};

// Distinct line texts in the order they were first found.
class ErrorList {
 public:
  void add(const std::string& line) {
    if (seen_.insert(line).second) lines_.push_back(line);
  }
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  std::string joined() const {
    std::string text;
    for (const auto& line : lines_) {
      if (!text.empty()) text += "\n  ";
      text += line;
    }
    return text;
  }

 private:
  std::vector<std::string> lines_;
  std::unordered_set<std::string> seen_;
};

// Closes the buffer when the check ends, however it ends.
struct CloseWhenDone {
  StartupLines& buffer;
  ~CloseWhenDone() {
    std::lock_guard guard(buffer.lock);
    buffer.closed = true;
    buffer.lines.clear();
  }
};

Status report_early_exit(std::uint32_t exit_code, std::uint32_t pid, StartupLines& buffer,
                         ErrorList& errors, const AppContext& app) {
  std::string code = describe_exit_code(exit_code);
  app.log("[健康检查] llama-server 在启动阶段退出 (PID: " + std::to_string(pid) +
          ", code: " + code + ")");
  // Its last lines are in: the exit monitor waits for the end of its streams before it tells
  // the watch of the exit.
  {
    std::lock_guard guard(buffer.lock);
    for (const auto& line : buffer.lines) errors.add(line);
  }
  if (errors.empty()) return fail("启动后立即崩溃 (exit code: " + code + ")");
  return fail("启动后崩溃 (exit code: " + code + "), 最后日志:\n  " + errors.joined());
}

// Gives up on the watched process: ends it and waits until its exit has been seen, so that no
// second server is launched while it lives. False when a stop or its own end came first.
bool end_watched(const ServerProcess& server, const LaunchedServer& launched) {
  if (!server.abandon(launched.launch)) return false;
  platform::force_process_end(launched.process);
  server.wait_until_gone(launched.launch, std::nullopt);
  return true;
}

}  // namespace

bool is_vulkan_error_line(std::string_view line) {
  std::string lower = lower_ascii(line);
  if (lower.find("vulkan") == std::string::npos) return false;
  for (auto word : kVulkanFailureWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

Status startup_check(const ServerProcess& server, const LaunchedServer& launched,
                     const AppContext& app, const Tell& on_pass) {
  if (!launched.startup_lines) {
    (void)end_watched(server, launched);  // a stop that came first is seen by the fallback
    return fail("Cannot capture stderr for health check");
  }
  StartupLines& buffer = *launched.startup_lines;
  CloseWhenDone close_when_done{buffer};

  ErrorList errors;
  std::size_t lines_examined = 0;
  auto next_look = launched.started;
  for (;;) {
    next_look += kLookInterval;
    auto news = server.wait_for_watch_news(launched.launch, next_look);
    if (news.stopping) return fail(std::string(kStartCancelled));
    if (news.exit_code) {
      return report_early_exit(*news.exit_code, launched.process.id(), buffer, errors, app);
    }
    auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - launched.started)
                             .count();

    {
      // Lines looked at in an earlier pass stay as they were; only the new ones are read.
      std::lock_guard guard(buffer.lock);
      for (; lines_examined < buffer.lines.size(); ++lines_examined) {
        const auto& line = buffer.lines[lines_examined];
        if (is_vulkan_error_line(line)) errors.add(line);
      }
    }

    if (errors.size() > kErrorLinesTolerated) {
      // A stop that came first ends the process itself; an exit that came first is reported.
      if (!end_watched(server, launched)) continue;
      app.log("[Vulkan] 检测到多次 Vulkan 错误，判定初始化失败");
      return fail("Vulkan 初始化失败 (检测到 " + std::to_string(errors.size()) +
                  " 个 Vulkan 错误):\n  " + errors.joined());
    }

    if (whole_seconds > kWholeSecondsToPass) {
      bool handed_over = server.hand_over(launched.launch, [&] {
        if (!errors.empty()) {
          app.log("[Vulkan] 检测到 " + std::to_string(errors.size()) +
                  " 个初始化警告 (不致命，继续运行)");
        }
        app.log("[健康检查] Vulkan 后端启动正常");
        on_pass();
      });
      if (handed_over) return {};
      // A stop or the process's end came first: the next look tells which.
    }
  }
}

}  // namespace zelvoro
