/*
 * Converts through localtime_r, which fills the caller's buffer instead of shared storage.
 */
#include "core/platform/local_time.h"

namespace zelvoro::platform {

std::tm local_time(std::time_t time) {
  std::tm calendar{};
  localtime_r(&time, &calendar);
  return calendar;
}

}  // namespace zelvoro::platform
