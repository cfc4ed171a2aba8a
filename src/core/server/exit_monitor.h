#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app_context.h"
#include "core/diagnosis/launch_facts.h"
#include "core/platform/process.h"
#include "core/server/server_process.h"

namespace zelvoro {

// What an exit monitor needs besides the process: the record (its own copy), which launch it
// watches, and the record file to remove when the process has ended.
struct ExitMonitorSetup {
  ServerProcess server;
  LaunchId launch = 0;
  std::optional<std::filesystem::path> record_file;
  // The launch's output, read before its end is judged; may be empty.
  std::shared_ptr<LaunchFacts> facts;
  // Runs once the process has ended, before its end is told; may be empty.
  std::function<void()> after_end = {};
};

// Waits for `child` to end, ends what it left running (a router's model servers; told in the
// log when there were any), removes its record file, unregisters it and tells what the record
// decides (ExitVerdict): for a crash "error", the log line and "crash-event"; for a clean exit
// "stopped" and its log line; for a failed wait "error" and its log line; nothing for an exit
// that a stop or the start-up watch tells. Runs on the calling thread and closes the process
// at the end.
void monitor_exit(platform::ChildProcess& child, const ExitMonitorSetup& setup,
                  const AppContext& app);

// Moves `child` to a detached thread that runs monitor_exit.
void start_exit_monitor(platform::ChildProcess child, ExitMonitorSetup setup, AppContext app);

// The message of "crash-event" for an exit code, explained by what the server wrote.
std::string crash_message(std::uint32_t exit_code, const LaunchFacts* facts = nullptr);

}  // namespace zelvoro
