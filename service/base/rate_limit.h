// Token buckets: per source address (many buckets, in shards so that workers
// rarely meet on a lock) and one in total. A rate of 0 means no limit.
#ifndef LINKPROBE_SERVICE_BASE_RATE_LIMIT_H
#define LINKPROBE_SERVICE_BASE_RATE_LIMIT_H

#include <stdint.h>

#include <mutex>
#include <unordered_map>

namespace service {

struct RateSetting {
  double rate = 0;   // tokens a second; 0 = unlimited
  double burst = 1;  // most tokens held
};

class TokenBucket {
 public:
  // Takes one token at time `now` (seconds); false when none is left.
  bool Take(double now, const RateSetting& setting);
  // True when the bucket would be full at `now` (it can be forgotten).
  bool Full(double now, const RateSetting& setting) const;

 private:
  double tokens_ = -1;  // below 0: not yet used, starts full
  double last_ = 0;
};

class TotalLimiter {
 public:
  bool Allow(double now, const RateSetting& setting);

 private:
  std::mutex lock_;
  TokenBucket bucket_;
};

class SourceLimiter {
 public:
  // Sources remembered at most; past it, the full buckets are forgotten,
  // and while none can be, a new source is refused.
  static constexpr size_t kMostSources = 1 << 16;

  bool Allow(uint32_t source, double now, const RateSetting& setting);

 private:
  static constexpr int kShards = 64;
  struct Shard {
    std::mutex lock;
    std::unordered_map<uint32_t, TokenBucket> buckets;
    // After a look for full buckets found none, the next look waits this
    // long (a token's time), so a flood of new sources costs no scan each.
    double next_prune = 0;
  };
  Shard shards_[kShards];
};

}  // namespace service

#endif
