#pragma once

#include <ctime>

namespace zelvoro::platform {

// The calendar time of `time` in the machine's time zone (thread-safe, unlike std::localtime).
std::tm local_time(std::time_t time);

}  // namespace zelvoro::platform
