// When a failed creation of the probe handle is tried again, for a host that
// turns retries on: the first delay, doubled after every failed retry up to
// a cap, each delay spread by a random ±20 % (and kept within the cap) so
// that many clients coming back at once do not all ask the QoS server at the
// same moment.
#ifndef LINKPROBE_COMPONENT_RETRY_BACKOFF_H
#define LINKPROBE_COMPONENT_RETRY_BACKOFF_H

#include <stdint.h>

namespace linkprobe {

// The settings' bounds, in seconds: the cap's default, and the longest delay
// taken.
enum : int32_t {
  kRetryDefaultMaxS = 600,
  kRetryLongestS = 86400,
};

struct RetrySettings {
  int32_t first_ms;  // 0: no retry, the single creation
  int32_t max_ms;
};

// The settings from the values read: `first_s` 0 or below turns retries off;
// both are kept to kRetryLongestS; a cap of 0 or below is the default, and a
// cap below the first delay is the first delay.
RetrySettings MakeRetrySettings(int32_t first_s, int32_t max_s);

// The delay before retry `retry` (0 for the first): the first delay doubled
// `retry` times, never above the cap, then spread from 0.8 of it to just
// under 1.2 of it by draw / 2^32; the spread's upper end is cut to the cap,
// so no delay is longer than the cap (there they lie between 0.8 of it and
// it).
int32_t RetryDelayMs(const RetrySettings& settings, int32_t retry, uint32_t draw);

// A small generator for the spread: xorshift32, never 0. Seeded per
// component, so two clients started in the same second still differ.
uint32_t NextDraw(uint32_t* state);

}  // namespace linkprobe

#endif
