#pragma once

#include <cstdint>

namespace zelvoro::platform {

// This process's id.
std::uint32_t current_process_id();

// Whether a process with this id exists now. False only when the system says so for certain: a
// process we may not inspect counts as existing.
bool process_id_in_use(std::uint32_t id);

}  // namespace zelvoro::platform
