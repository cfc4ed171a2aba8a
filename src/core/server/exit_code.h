#pragma once

#include <cstdint>
#include <string>

namespace zelvoro {

// The text of a process exit code: the unsigned decimal, " (0x", eight upper-case hex digits,
// ")", and for a code with a name " — " and the name, e.g.
// "3221225477 (0xC0000005) — STATUS_ACCESS_VIOLATION" or "139 (0x0000008B) — SIGSEGV" on POSIX.
std::string describe_exit_code(std::uint32_t code);

}  // namespace zelvoro
