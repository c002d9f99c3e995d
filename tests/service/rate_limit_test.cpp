// Token buckets, on times given by the test.
#include "base/rate_limit.h"

#include <gtest/gtest.h>

namespace {

using service::RateSetting;

// How many of `tries` takes at time `now` succeed.
int Takes(service::TokenBucket* bucket, double now, const RateSetting& setting, int tries) {
  int taken = 0;
  for (int i = 0; i < tries; ++i) taken += bucket->Take(now, setting) ? 1 : 0;
  return taken;
}

TEST(TokenBucket, StartsFullThenRefillsAtItsRate) {
  const RateSetting setting{10, 5};
  service::TokenBucket bucket;
  EXPECT_EQ(Takes(&bucket, 100.0, setting, 8), 5);     // the burst
  EXPECT_EQ(Takes(&bucket, 100.0625, setting, 8), 0);  // 0.625 of a token
  EXPECT_EQ(Takes(&bucket, 100.3125, setting, 8), 3);  // 2.5 more
  EXPECT_EQ(Takes(&bucket, 200.0, setting, 20), 5);    // never above the burst
  EXPECT_EQ(Takes(&bucket, 199.0, setting, 1), 0);     // a clock going back adds nothing
}

TEST(TokenBucket, RateZeroIsUnlimited) {
  service::TokenBucket bucket;
  EXPECT_EQ(Takes(&bucket, 1.0, RateSetting{0, 1}, 1000), 1000);
}

TEST(SourceLimiter, SourcesHaveBucketsOfTheirOwn) {
  service::SourceLimiter limiter;
  const RateSetting setting{1, 2};
  int first = 0;
  int second = 0;
  for (int i = 0; i < 10; ++i) {
    first += limiter.Allow(0x7F000005, 10.0, setting) ? 1 : 0;
    second += limiter.Allow(0x7F000006, 10.0, setting) ? 1 : 0;
  }
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);
}

TEST(SourceLimiter, ManySourcesStayBoundedAndIdleOnesAreForgotten) {
  service::SourceLimiter limiter;
  const RateSetting setting{1, 1};
  // Far more sources than remembered: each still gets its first token while
  // the older ones are full again (idle past their refill), since those are
  // forgotten to make room.
  int allowed = 0;
  const uint32_t sources = 3 * static_cast<uint32_t>(service::SourceLimiter::kMostSources);
  for (uint32_t i = 0; i < sources; ++i) {
    allowed += limiter.Allow(0x0A000000 + i, 10.0 + i * 2.0, setting) ? 1 : 0;
  }
  EXPECT_EQ(allowed, static_cast<int>(sources));
  // With every remembered source still empty, a new one is refused rather
  // than let the table grow.
  service::SourceLimiter busy;
  int refused = 0;
  for (uint32_t i = 0; i < sources; ++i) {
    if (!busy.Allow(0x0A000000 + i, 10.0, setting)) ++refused;
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, static_cast<int>(sources));
}

}  // namespace
