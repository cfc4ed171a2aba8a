#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvoro {

// One device as `llama-server --list-devices` prints it:
//   Vulkan0: llvmpipe (LLVM 15.0.6, 256 bits) (2048 MiB, 2048 MiB free)
struct GpuDevice {
  std::string name;         // "Vulkan0"
  std::string description;  // "llvmpipe (LLVM 15.0.6, 256 bits)"
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
};

// The devices of a `--list-devices` output (standard output and error together); empty when
// it says "(none)". Nothing when the output holds neither a device line nor "(none)": the
// server could not tell (too old, crashed), which is not the same as "no GPU".
std::optional<std::vector<GpuDevice>> parse_device_list(std::string_view output);

}  // namespace zelvoro
