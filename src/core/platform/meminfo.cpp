/*
 * Extracts total and available memory from meminfo text, scanning it afresh for each field. The
 * total is required; the available figure comes from MemAvailable, or else from a sum that needs
 * MemFree and counts a missing Buffers or Cached as zero.
 */
#include <charconv>
#include <limits>
#include <optional>

#include "core/platform/memory.h"

namespace zelvoro::platform {
namespace {

// The kB figure of the line "<name>:   <number> kB", or nothing when there is no such line.
std::optional<std::uint64_t> field_bytes(std::string_view text, std::string_view name) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The colon must follow the name directly, so a longer field name that merely begins with this
    // one is passed over.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    std::string_view rest = line.substr(name.size() + 1);
    std::size_t digits = rest.find_first_not_of(' ');
    if (digits == std::string_view::npos) return std::nullopt;
    std::uint64_t kilobytes = 0;
    auto [end_of_number, error] =
        std::from_chars(rest.data() + digits, rest.data() + rest.size(), kilobytes);
    // The limit is checked before multiplying, so the product cannot wrap around; 16384 kB gives
    // 16777216 bytes.
    if (error != std::errc() || kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024) {
      return std::nullopt;
    }
    (void)end_of_number;
    return kilobytes * 1024;
  }
  return std::nullopt;
}

}  // namespace

Result<MemoryStatus> parse_meminfo(std::string_view text) {
  auto total = field_bytes(text, "MemTotal");
  if (!total) return fail("/proc/meminfo has no MemTotal");
  MemoryStatus status;
  status.total_bytes = *total;
  if (auto available = field_bytes(text, "MemAvailable")) {
    status.available_bytes = *available;
    return status;
  }
  auto free = field_bytes(text, "MemFree");
  if (!free) return fail("/proc/meminfo has neither MemAvailable nor MemFree");
  status.available_bytes =
      *free + field_bytes(text, "Buffers").value_or(0) + field_bytes(text, "Cached").value_or(0);
  return status;
}

}  // namespace zelvoro::platform
