#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace zelvoro::platform {

// The machine's memory as the system counts it.
struct MemoryStatus {
  std::uint64_t total_bytes = 0;
  // What programs can still take without the system swapping: MemAvailable on Linux, the
  // available physical memory on Windows.
  std::uint64_t available_bytes = 0;
};

Result<MemoryStatus> system_memory();

// Hands the heap memory this program has freed back to the system. The GNU C library keeps
// freed pages for later use, so the memory a burst of work (a flood of server output) took
// would otherwise stay counted against the program for the rest of its life. Elsewhere the C
// library returns it by itself and this does nothing.
void return_freed_memory();

// The figures from the text of Linux's /proc/meminfo. Kernels before 3.14 have no
// MemAvailable; free, buffer and page-cache memory stand in for it there.
Result<MemoryStatus> parse_meminfo(std::string_view text);

}  // namespace zelvoro::platform
