/*
 * Reads GPU devices out of a printed device list, line by line. A line that does not have the
 * expected shape is passed over, so other output may stand around the list. device_of() cuts a
 * line at its first ": " and its last "(", and mib_count() turns the two figures into bytes. The
 * result tells an empty list from an output that gave no answer.
 */
#include "core/hub/device_list.h"

#include <charconv>

namespace zelvoro {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// No device has more memory than this (in MiB); a larger figure is a misread line.
constexpr std::uint64_t kMostMiB = 1ull << 30;

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> mib_count(std::string_view text, std::string_view suffix) {
  text = trimmed(text);
  // With `<=`, a suffix with no number before it is refused too.
  if (text.size() <= suffix.size() || text.substr(text.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  text = trimmed(text.substr(0, text.size() - suffix.size()));
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text, so "12x" fails. The upper limit also keeps the product
  // below from overflowing: 2^30 MiB is 2^50 bytes.
  if (error != std::errc() || end != text.data() + text.size() || value > kMostMiB) {
    return std::nullopt;
  }
  return value * kMiB;
}

// "<name>: <description> (<total> MiB, <free> MiB free)"; the description may hold
// parentheses of its own, so the figures are read from the end.
std::optional<GpuDevice> device_of(std::string_view line) {
  line = trimmed(line);
  if (line.size() < 2 || line.back() != ')') return std::nullopt;
  auto open = line.rfind('(');
  auto colon = line.find(": ");
  if (open == std::string_view::npos || colon == std::string_view::npos || colon >= open) {
    return std::nullopt;
  }
  // Leaves out both parentheses. For "Vulkan0: llvmpipe (LLVM 15.0.6, 256 bits) (2048 MiB, 2048
  // MiB free)" this is "2048 MiB, 2048 MiB free".
  std::string_view figures = line.substr(open + 1, line.size() - open - 2);
  auto comma = figures.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto total = mib_count(figures.substr(0, comma), "MiB");
  auto free = mib_count(figures.substr(comma + 1), "MiB free");
  if (!total || !free) return std::nullopt;
  GpuDevice device;
  device.name = std::string(trimmed(line.substr(0, colon)));
  device.description = std::string(trimmed(line.substr(colon + 2, open - colon - 2)));
  // A space in the name marks a sentence that happens to contain a colon, not a device.
  if (device.name.empty() || device.name.find(' ') != std::string::npos) return std::nullopt;
  device.total_bytes = *total;
  device.free_bytes = *free;
  return device;
}

}  // namespace

std::optional<std::vector<GpuDevice>> parse_device_list(std::string_view output) {
  std::vector<GpuDevice> devices;
  bool said_none = false;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    std::string_view line =
        output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (trimmed(line) == "(none)") said_none = true;
    // Devices after the 64th are dropped, which bounds the result whatever the output holds.
    if (auto device = device_of(line); device && devices.size() < 64) {
      devices.push_back(std::move(*device));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (devices.empty() && !said_none) return std::nullopt;
  return devices;
}

}  // namespace zelvoro
