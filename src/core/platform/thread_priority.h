#pragma once

namespace zelvoro::platform {

// Lowers the calling thread's scheduling priority a step below the program's. For the threads
// that follow a server's output and keep its log: when a server writes as fast as it can, the
// window's own threads then come first and the window keeps answering. Their work per line is
// small, so they still keep up whenever the machine has any time to spare.
void lower_this_thread_priority();

}  // namespace zelvoro::platform
