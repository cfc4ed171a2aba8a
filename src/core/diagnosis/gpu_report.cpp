/*
 * Gathers facts about the GPU from server output, one line at a time, and turns them into a JSON
 * payload. The caller keeps one GpuReport over all lines: read_gpu_line changes only the fields a
 * line speaks of, and a line that matches nothing leaves the report alone. backend_detail then
 * picks the facts that fit the back end it is given.
 */
#include "core/diagnosis/gpu_report.h"

#include <charconv>

namespace zelvoro {
namespace {

// In bytes, after trimming; a longer name is ignored, not cut.
constexpr std::size_t kLongestName = 200;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Reads the digits at the very start and ignores what follows, so "33 layers to GPU" gives 33. A
// leading blank, a negative number or one too large for int gives nothing.
std::optional<int> number_at(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() || value < 0) return std::nullopt;
  return value;
}

// A weak name only fills a gap, while any other replaces what is there. "Vulkan0" gives way to
// "NVIDIA GeForce RTX 3060", and does not replace it when it comes later.
void set_device(GpuReport& report, std::string_view name, bool weak) {
  name = trimmed(name);
  if (name.empty() || name.size() > kLongestName) return;
  if (weak && report.device) return;
  report.device = std::string(name);
}

}  // namespace

void read_gpu_line(std::string_view line, GpuReport& report) {
  if (line.find("no usable GPU found") != std::string_view::npos) report.no_usable_gpu = true;

  // "load_tensors: offloaded 33/33 layers to GPU"
  if (auto at = line.find("offloaded ");
      at != std::string_view::npos && line.find(" layers to GPU", at) != std::string_view::npos) {
    // 10 is the length of "offloaded ".
    std::string_view rest = line.substr(at + 10);
    auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
      auto done = number_at(rest.substr(0, slash));
      auto total = number_at(rest.substr(slash + 1));
      // Both numbers are set together or not at all, so they come from the same line.
      if (done && total && *done <= *total) {
        report.offloaded_layers = done;
        report.total_layers = total;
      }
    }
  }

  // "ggml_vulkan: 0 = llvmpipe (LLVM 15.0.6, 256 bits) (llvmpipe) | uma: 0 | ..."
  if (auto at = line.find("ggml_vulkan: 0 = "); at != std::string_view::npos) {
    // 17 is the length of the text searched for. Without " | " the name runs to the end of the
    // line.
    std::string_view rest = line.substr(at + 17);
    set_device(report, rest.substr(0, rest.find(" | ")), false);
  }
  // "llama_model_load_from_file_impl: using device Vulkan0 (NVIDIA GeForce RTX 3060) - 11762 MiB
  // free"
  if (auto at = line.find("using device Vulkan"); at != std::string_view::npos) {
    std::string_view rest = line.substr(at);
    auto open = rest.find(" (");
    // Searching from the end keeps parentheses inside a name: "Vulkan0 (Radeon (RADV)) - 100 MiB"
    // gives "Radeon (RADV)".
    auto close = rest.rfind(") - ");
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      set_device(report, rest.substr(open + 2, close - open - 2), false);
    }
  }
  // "resolve_fused_ops: layer 0 is assigned to device Vulkan0 but ..."
  if (auto at = line.find("assigned to device Vulkan"); at != std::string_view::npos) {
    // 19 skips "assigned to device " and leaves the bare id, such as "Vulkan0".
    std::string_view rest = line.substr(at + 19);
    set_device(report, rest.substr(0, rest.find(' ')), true);
  }
}

nlohmann::json backend_detail(std::string_view backend, const GpuReport& report,
                              const ServerChoices& choices) {
  nlohmann::json detail = {{"backend", backend}};
  if (choices.slots && choices.context_per_slot) {
    detail["slots"] = *choices.slots;
    detail["context_per_slot"] = *choices.context_per_slot;
  }
  // For another back end, device and layers are left out even when the report has them.
  if (backend == "vulkan") {
    if (report.device) detail["device"] = *report.device;
    if (report.offloaded_layers && report.total_layers) {
      detail["offloaded"] = *report.offloaded_layers;
      detail["total"] = *report.total_layers;
    }
  } else if (report.no_usable_gpu) {
    detail["reason"] = "llama-server 未找到可用的 GPU (no usable GPU found)，模型在 CPU 上运行";
  }
  return detail;
}

}  // namespace zelvoro
