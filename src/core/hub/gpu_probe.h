#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/hub/device_list.h"

namespace zelvoro {

// What the server said about the GPU devices: the list, or why it is not known.
struct GpuDevices {
  std::optional<std::vector<GpuDevice>> devices;  // nothing: not known
  std::string problem;                            // why not known

  // The free memory of every device together; nothing when not known.
  std::optional<std::uint64_t> free_bytes() const;
};

// Runs `<server> --list-devices` (bounded in time; standard output and error read together)
// and reads its answer.
GpuDevices list_gpu_devices(const std::filesystem::path& server,
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

// Asks the server once per run: the first call runs it (on the caller's thread, which is never
// the window's), later calls get the same answer, unless they name another server program.
class GpuProbe {
 public:
  GpuDevices get(const std::filesystem::path& server);

 private:
  std::mutex mutex_;
  std::filesystem::path server_;
  std::optional<GpuDevices> answer_;
};

}  // namespace zelvoro
