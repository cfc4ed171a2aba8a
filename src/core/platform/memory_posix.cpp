#include <fstream>
#include <iterator>
#include <string>

// After a library header, which defines __GLIBC__ where that is the C library.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/platform/memory.h"
#include "core/platform/system_error.h"

namespace zelvoro::platform {

Result<MemoryStatus> system_memory() {
  std::ifstream in("/proc/meminfo");
  if (!in) return fail("/proc/meminfo: " + last_os_error_text());
  std::string text(std::istreambuf_iterator<char>(in), {});
  return parse_meminfo(text);
}

void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zelvoro::platform
