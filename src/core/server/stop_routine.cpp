#include <chrono>
#include <string>
#include <thread>

#include "core/platform/process.h"
#include "core/server/server_process.h"

namespace zelvoro {

Status ServerProcess::stop(const AppContext& app) const {
  if (!is_running->load()) return fail("Server is not running");
  std::optional<platform::ProcessRef> process = pid->get();
  if (!process) return fail("No PID stored for running server");

  // No lock is held from here on: the exit monitor may unregister the process at any moment.
  platform::request_process_end(*process);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (platform::process_may_still_exist(*process)) platform::force_process_end(*process);

  unregister_server(*pid, *is_running, *process);
  app.log("[停止] llama-server 已停止 (PID: " + std::to_string(process->id()) + ")");
  return {};
}

}  // namespace zelvoro
