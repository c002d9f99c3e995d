#include "report/duplicate_filter.h"

#include <random>

namespace service {
namespace {

// The finaliser of splitmix64: every bit of the input moves every bit out.
uint64_t Mix(uint64_t value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9ull;
  value ^= value >> 27;
  value *= 0x94d049bb133111ebull;
  return value ^ (value >> 31);
}

uint64_t RandomSeed() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

}  // namespace

DuplicateFilter::DuplicateFilter(double window_s, size_t most)
    : window_s_(window_s),
      most_per_shard_(most / kShards > 0 ? most / kShards : 1),
      seed_(RandomSeed()) {}

size_t DuplicateFilter::KeyHash::operator()(const ReportKey& key) const {
  const uint64_t where = (static_cast<uint64_t>(key.address) << 16) | key.port;
  return static_cast<size_t>(Mix(key.hash ^ Mix(where ^ (static_cast<uint64_t>(key.seq) << 48))));
}

ReportKey DuplicateFilter::KeyOf(uint32_t address, uint16_t port, uint32_t seq,
                                 const uint8_t* bytes, int32_t length) const {
  // FNV-1a over the bytes from the run's seed, then mixed.
  uint64_t hash = 0xcbf29ce484222325ull ^ seed_;
  for (int32_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return ReportKey{address, port, seq, Mix(hash ^ static_cast<uint64_t>(length))};
}

void DuplicateFilter::DropOldest(Shard* shard) {
  const std::pair<ReportKey, double>& oldest = shard->order.front();
  auto found = shard->taken.find(oldest.first);
  // An entry taken again later (or let go) has moved on: only its own
  // time removes it.
  if (found != shard->taken.end() && found->second == oldest.second) shard->taken.erase(found);
  shard->order.pop_front();
}

bool DuplicateFilter::SeenOrTake(const ReportKey& key, double now) {
  Shard& shard = shards_[Mix(key.hash) % kShards];
  std::lock_guard<std::mutex> hold(shard.lock);
  while (!shard.order.empty() && now - shard.order.front().second >= window_s_) {
    DropOldest(&shard);
  }
  auto found = shard.taken.find(key);
  // The workers' clocks are read a batch apart, so an entry can outlive its
  // window by a little: its age decides, not its presence.
  if (found != shard.taken.end() && now - found->second < window_s_) return true;
  if (shard.order.size() >= most_per_shard_) DropOldest(&shard);
  shard.taken[key] = now;
  shard.order.emplace_back(key, now);
  return false;
}

void DuplicateFilter::Release(const ReportKey& key, double now) {
  Shard& shard = shards_[Mix(key.hash) % kShards];
  std::lock_guard<std::mutex> hold(shard.lock);
  auto found = shard.taken.find(key);
  if (found != shard.taken.end() && found->second == now) shard.taken.erase(found);
}

size_t DuplicateFilter::size() const {
  size_t total = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard<std::mutex> hold(shard.lock);
    total += shard.order.size();
  }
  return total;
}

}  // namespace service
