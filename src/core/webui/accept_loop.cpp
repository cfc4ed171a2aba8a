#include "core/webui/accept_loop.h"

#include "core/webui/serve_connection.h"

namespace zelvoro::webui {

void run_accept_loop(AcceptLoop loop) {
  // A listener left blocking still works: the wait below only lets accept run when a connection
  // is pending.
  (void)platform::set_nonblocking(loop.listener);
  while (loop.running->load()) {
    // Waiting on the listener instead of sleeping answers a new connection at once.
    auto ready = platform::wait_readable(loop.listener, kAcceptPollInterval);
    if (!ready) break;
    if (!*ready) continue;
    auto accepted = platform::accept_pending(loop.listener);
    if (!accepted) break;
    if (*accepted) serve_connection(**accepted, loop.folder);
  }
  loop.listener.close();
  // A server whose loop has ended must not look alive, or every later launch would only open
  // the browser on a dead port; with the listener closed first, the next start can bind again.
  loop.running->store(false);
}

}  // namespace zelvoro::webui
