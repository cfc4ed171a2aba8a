/*
 * Fills a string in one BCryptGenRandom call, so the caller gets every byte asked for or an error.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <limits>

#include "core/platform/random.h"

namespace zelvoro::platform {

Result<std::string> secure_random_bytes(std::size_t count) {
  // The length is passed as a ULONG: 2^32 + 16 would be cut to 16, leaving the rest zeros.
  if (count > std::numeric_limits<ULONG>::max()) return fail("too many random bytes asked for");
  std::string bytes(count, '\0');
  NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                      static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) {
    return fail("the system's random source failed (status " +
                std::to_string(static_cast<unsigned long>(status)) + ")");
  }
  return bytes;
}

}  // namespace zelvoro::platform
