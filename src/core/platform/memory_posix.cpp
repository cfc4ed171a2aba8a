#include <fstream>
#include <iterator>
#include <string>

#include "core/platform/memory.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {

Result<MemoryStatus> system_memory() {
  std::ifstream in("/proc/meminfo");
  if (!in) return fail("/proc/meminfo: " + last_os_error_text());
  std::string text(std::istreambuf_iterator<char>(in), {});
  return parse_meminfo(text);
}

}  // namespace zelvoro::platform
