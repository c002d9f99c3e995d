#include "component/retry_backoff.h"

namespace linkprobe {

RetrySettings MakeRetrySettings(int32_t first_s, int32_t max_s) {
  RetrySettings settings = {0, 0};
  if (first_s <= 0) return settings;
  if (first_s > kRetryLongestS) first_s = kRetryLongestS;
  if (max_s <= 0) max_s = kRetryDefaultMaxS;
  if (max_s > kRetryLongestS) max_s = kRetryLongestS;
  if (max_s < first_s) max_s = first_s;
  settings.first_ms = first_s * 1000;
  settings.max_ms = max_s * 1000;
  return settings;
}

int32_t RetryDelayMs(const RetrySettings& settings, int32_t retry, uint32_t draw) {
  int64_t delay = settings.first_ms;
  for (int32_t i = 0; i < retry && delay < settings.max_ms; ++i) delay *= 2;
  if (delay > settings.max_ms) delay = settings.max_ms;
  // From 4/5 of the delay up to 6/5 of it or the cap, whichever is shorter:
  // the draw's share of that span.
  const int64_t low = delay * 4 / 5;
  int64_t high = delay * 6 / 5;
  if (high > settings.max_ms) high = settings.max_ms;
  const int64_t spread = ((high - low) * static_cast<int64_t>(draw)) >> 32;
  return static_cast<int32_t>(low + spread);
}

uint32_t NextDraw(uint32_t* state) {
  uint32_t x = *state != 0 ? *state : 0x9E3779B9u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

}  // namespace linkprobe
