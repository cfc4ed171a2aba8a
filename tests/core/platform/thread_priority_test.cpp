/*
 * Checks that lowering a thread's priority takes effect on the thread that asks and leaves the
 * thread that started it alone, by comparing the platform's own priority values.
 */
#include "core/platform/thread_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zelvoro::platform {
namespace {

#ifdef _WIN32
int this_thread_priority() { return GetThreadPriority(GetCurrentThread()); }
#elif defined(__linux__)
// Linux keeps a nice value per thread, so a thread id passed where a process id is expected reads
// the calling thread alone.
int this_thread_priority() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }
#endif

#if defined(_WIN32) || defined(__linux__)
TEST(ThreadPriorityTest, LowersTheCallingThreadOnly) {
  int caller_before = this_thread_priority();
  int before = 0;
  int after = 0;
  std::thread([&] {
    before = this_thread_priority();
    lower_this_thread_priority();
    after = this_thread_priority();
  }).join();
#ifdef _WIN32
  EXPECT_EQ(after, THREAD_PRIORITY_BELOW_NORMAL);
#else
  // A larger nice value is a lower priority; 19 is the lowest there is.
  EXPECT_EQ(after, std::min(before + 5, 19));
#endif
  EXPECT_EQ(this_thread_priority(), caller_before);
}
#endif

}  // namespace
}  // namespace zelvoro::platform
