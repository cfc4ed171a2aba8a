/*
 * Finds and ends a server that an earlier run left behind, going by the record file in the
 * executable's folder. Both entry points go through open_recorded, which accepts a record only if
 * its process can be opened, runs the recorded program and is not the one registered in `own`.
 * stop_leftover_server repeats that check when called, then leaves the waiting to a detached
 * thread, which tells the outcome through the log and an event.
 */
#include "core/server/leftover_server.h"

#include <algorithm>
#include <string>

#include "core/events/event_names.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/server/background_thread.h"
#include "core/server/stop_routine.h"

namespace zelvoro {
namespace {

struct Found {
  ServerRecord record;
  platform::ProcessRef process;
};

// Whether the process runs the program the record names: a record edited to name another
// program's process with its true start time must not make us offer to end that program.
bool runs_recorded_program(const platform::ProcessRef& process, const ServerRecord& record) {
  auto executable = platform::process_executable(process);
  if (!executable) return false;
  std::string expected = record.program.empty()
                             ? "llama-server" + std::string(platform::kExecutableSuffix)
                             : record.program;
  // Windows names files in any case.
  std::string found = platform::display_path(executable->filename());
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Only A to Z are folded, so other letters must match exactly; this form of std::equal also
  // fails on names of different length.
  return std::equal(found.begin(), found.end(), expected.begin(), expected.end(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

// The recorded process, opened and checked; removes a record that names nothing running.
std::optional<Found> open_recorded(const std::filesystem::path& file, const ServerProcess& own) {
  auto record = read_server_record(file);
  if (!record) return std::nullopt;
  // This program's own server is recorded in the same file, so its record is passed over but not
  // removed.
  if (auto registered = own.registered(); registered && registered->id() == record->pid) {
    return std::nullopt;
  }
  // The start marker goes with the PID because a system may give the PID of an ended process to a
  // new one.
  auto process = platform::open_process(record->pid, record->start_marker);
  if (!process || !runs_recorded_program(*process, *record)) {
    remove_server_record(file, record->pid);
    return std::nullopt;
  }
  return Found{*record, std::move(*process)};
}

}  // namespace

std::optional<LeftoverServer> find_leftover_server(const std::filesystem::path& exe_folder,
                                                   const ServerProcess& own) {
  auto found = open_recorded(server_record_path(exe_folder), own);
  if (!found) return std::nullopt;
  return LeftoverServer{found->record.pid, found->record.port};
}

Status stop_leftover_server(const std::filesystem::path& exe_folder, std::uint32_t pid,
                            const ServerProcess& own, const AppContext& app) {
  auto file = server_record_path(exe_folder);
  auto found = open_recorded(file, own);
  if (!found || found->record.pid != pid) {
    return fail("No leftover llama-server with PID " + std::to_string(pid));
  }
  app.log("[遗留进程] 正在停止上次遗留的 llama-server (PID: " + std::to_string(pid) + ")...");
  // The thread can outlive this call, so it owns copies of what it needs and does not capture
  // `own`, a reference.
  run_detached([app, file, found = std::move(*found)] {
    platform::request_process_end(found.process);
    bool forced = !platform::wait_for_process_end(
        found.process, std::chrono::duration_cast<std::chrono::milliseconds>(kPoliteStopWindow));
    if (forced) {
      platform::force_process_end(found.process);
      platform::wait_for_process_end(found.process, kPoliteStopWindow);
    }
    // The record goes before the event is sent, so that a listener who looks again does not meet
    // the old one.
    remove_server_record(file, found.record.pid);
    std::string pid_text = std::to_string(found.record.pid);
    app.log(forced ? "[遗留进程] llama-server 未在 " + std::to_string(kPoliteStopWindow.count()) +
                         " 秒内退出，已强制结束 (PID: " + pid_text + ")"
                   : "[遗留进程] 上次遗留的 llama-server 已停止 (PID: " + pid_text + ")");
    app.emit(events::kLeftoverServer, nullptr);
  });
  // Success means that the stop has begun, not that the process has ended.
  return {};
}

}  // namespace zelvoro
