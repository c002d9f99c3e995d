/*
 * Limits how often callers get through, with token buckets refilled from the time that passed
 * between calls. The buckets have no lock of their own, so both limiters hold one around them. A
 * rate of 0 or less is let through before a lock or bucket is touched.
 */
#include "base/rate_limit.h"

namespace service {

bool TokenBucket::Take(double now, const RateSetting& setting) {
  if (setting.rate <= 0) return true;
  if (tokens_ < 0) {
    tokens_ = setting.burst;
  } else if (now > last_) {
    tokens_ += (now - last_) * setting.rate;
    if (tokens_ > setting.burst) tokens_ = setting.burst;
  }
  last_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

bool TokenBucket::Full(double now, const RateSetting& setting) const {
  if (setting.rate <= 0 || tokens_ < 0) return true;
  return tokens_ + (now - last_) * setting.rate >= setting.burst;
}

bool TotalLimiter::Allow(double now, const RateSetting& setting) {
  if (setting.rate <= 0) return true;
  std::lock_guard<std::mutex> hold(lock_);
  return bucket_.Take(now, setting);
}

// The shift keeps the top six bits of the 32-bit product, 0 to 63, so it must change together with
// kShards.
bool SourceLimiter::Allow(uint32_t source, double now, const RateSetting& setting) {
  if (setting.rate <= 0) return true;
  // Addresses of one block spread over the shards.
  Shard& shard = shards_[(source * 2654435761u) >> 26];
  std::lock_guard<std::mutex> hold(shard.lock);
  auto found = shard.buckets.find(source);
  if (found == shard.buckets.end()) {
    if (shard.buckets.size() >= kMostSources / kShards) {
      if (now < shard.next_prune) return false;
      for (auto it = shard.buckets.begin(); it != shard.buckets.end();) {
        // A full bucket behaves like a new one, so forgetting it gives its source no extra tokens.
        it = it->second.Full(now, setting) ? shard.buckets.erase(it) : std::next(it);
      }
      if (shard.buckets.size() >= kMostSources / kShards) {
        shard.next_prune = now + 1 / setting.rate;
        return false;
      }
    }
    found = shard.buckets.emplace(source, TokenBucket()).first;
  }
  return found->second.Take(now, setting);
}

}  // namespace service
