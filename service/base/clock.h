// The service's two clocks: the system's wall clock for the times stored with
// a report, and a clock that never steps for rates, intervals and deadlines.
#ifndef LINKPROBE_SERVICE_BASE_CLOCK_H
#define LINKPROBE_SERVICE_BASE_CLOCK_H

#include <stdint.h>

namespace service {

// Microseconds since 1970 by the system clock.
int64_t WallClockMicros();
// Seconds of a clock that never steps (for rates and intervals).
double SteadySeconds();

}  // namespace service

#endif
