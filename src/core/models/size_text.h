#pragma once

#include <cstdint>
#include <string>

namespace zelvoro {

// A byte count as people read file sizes: "512 B", "8.8 MB", "4.07 GB" (powers of 1024, three
// significant digits from 1 KB on).
std::string format_byte_count(std::uint64_t bytes);

}  // namespace zelvoro
