/*
 * Puts a process exit code into words for the log: decimal and hex, then a name looked up first in
 * a short table of Windows status values and, failing that, asked of the platform layer as a
 * signal name.
 */
#include "core/server/exit_code.h"

#include <array>
#include <cstdio>
#include <optional>

#include "core/platform/process.h"

namespace zelvoro {
namespace {

struct NamedCode {
  std::uint32_t code;
  const char* name;
};

constexpr std::array<NamedCode, 4> kWindowsStatusNames{{
    {0xC0000005u, "STATUS_ACCESS_VIOLATION"},
    {0xC0000135u, "STATUS_DLL_NOT_FOUND"},
    {0xC0000142u, "STATUS_DLL_INIT_FAILED"},
    {0xC0000409u, "STATUS_STACK_BUFFER_OVERRUN"},
}};

std::optional<std::string> exit_code_name(std::uint32_t code) {
  for (const auto& named : kWindowsStatusNames) {
    if (named.code == code) return named.name;
  }
  return platform::exit_code_signal_name(code);
}

}  // namespace

std::string describe_exit_code(std::uint32_t code) {
  // Room for the eight hex digits of a 32-bit value and the terminating zero.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
  std::string text = std::to_string(code) + " (0x" + hex + ")";
  if (auto name = exit_code_name(code)) text += " \u2014 " + *name;
  return text;
}

}  // namespace zelvoro
