#pragma once

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace zelvoro {

// Runs `work` on a new detached thread that nobody joins. The work must own (or share)
// everything it touches. A thread that cannot be created is fatal for the program.
template <class Work>
void run_detached(Work&& work) {
  try {
    std::thread(std::forward<Work>(work)).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "Failed to create a background thread: %s\n", error.what());
    std::abort();
  }
}

}  // namespace zelvoro
