/*
 * Reads both clocks through clock_gettime: wall time cut down to whole microseconds, steady time
 * as seconds with a fraction.
 */
#include "base/clock.h"

#include <time.h>

namespace service {

int64_t WallClockMicros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

double SteadySeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace service
