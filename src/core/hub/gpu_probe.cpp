/*
 * Runs a server program with --list-devices and turns its printed text into a device list, or into
 * a problem sentence when the program cannot start, overruns its time or prints nothing usable.
 * The probe keeps the last answer with the path that produced it, under one mutex, so a second
 * caller waits for a running query and then shares its result.
 */
#include "core/hub/gpu_probe.h"

#include <thread>

#include "core/platform/process.h"

namespace zelvoro {
namespace {

constexpr std::size_t kMostOutput = 1 << 20;

void read_all(platform::PipeReader pipe, std::string& into) {
  char buffer[4096];
  for (;;) {
    auto read = pipe.read_some(buffer, sizeof buffer);
    if (!read || *read == 0) return;
    // Past the cap the bytes are dropped but reading goes on, since a child whose pipe is full
    // would block and never end.
    if (into.size() < kMostOutput) into.append(buffer, *read);
  }
}

}  // namespace

std::optional<std::uint64_t> GpuDevices::free_bytes() const {
  if (!devices) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& device : *devices) total += device.free_bytes;
  return total;
}

GpuDevices list_gpu_devices(const std::filesystem::path& server, std::chrono::milliseconds limit) {
  GpuDevices answer;
  auto child = platform::spawn_process(server, {"--list-devices"});
  if (!child) {
    answer.problem = "无法运行 llama-server：" + child.error();
    return answer;
  }
  std::string out;
  std::string err;
  // One thread per pipe: read in turn, the child could stall on the pipe nobody is draining.
  std::thread out_reader(read_all, std::move(*child->take_stdout()), std::ref(out));
  std::thread err_reader(read_all, std::move(*child->take_stderr()), std::ref(err));
  const bool ended = platform::wait_for_process_end(child->ref(), limit);
  // Must come before the joins, because the readers return only at end of pipe or on a read error.
  if (!ended) platform::force_process_end(child->ref());
  out_reader.join();
  err_reader.join();
  (void)child->wait();
  if (!ended) {
    answer.problem = "llama-server --list-devices 没有及时结束";
    return answer;
  }
  answer.devices = parse_device_list(out + "\n" + err);
  if (!answer.devices) answer.problem = "llama-server 没有列出设备";
  return answer;
}

GpuDevices GpuProbe::get(const std::filesystem::path& server) {
  std::lock_guard lock(mutex_);
  // A failed answer is kept as well, so the same path is not run again.
  if (!answer_ || server_ != server) {
    answer_ = list_gpu_devices(server);
    server_ = server;
  }
  return *answer_;
}

}  // namespace zelvoro
