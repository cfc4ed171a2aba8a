#include "core/shell/instance_guard.h"

namespace zelvoro {

Result<platform::Socket> claim_instance_guard(std::string_view address) {
  // No address reuse: with it a second copy could bind beside the first on some systems.
  return platform::tcp_listen(address);
}

}  // namespace zelvoro
