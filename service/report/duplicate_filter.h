// What a node stored in the last seconds, so that an exact copy of a report
// datagram (one the network delivered twice, or a replay) is told from a new
// report. A copy comes from the same address and port with the same Seq and
// the same bytes; the bytes are kept as a 64-bit hash, seeded afresh each
// run so that no sender can aim at a collision.
//
// One memory serves every receiving worker: the kernel hands the datagrams
// of one address and port to one SO_REUSEPORT socket only while the group of
// sockets stays as it is, and at start, as the workers' sockets are opened
// one by one, a copy can reach another worker. The memory is split in shards
// under locks of their own, and a look and a take are one step under the
// shard's lock, so two workers holding copies at once store one of them.
//
// Bounded: a shard holds at most its share of `most` entries, and when full
// forgets its oldest first, so a flood of new reports shortens the window
// instead of growing the memory.
#ifndef LINKPROBE_SERVICE_REPORT_DUPLICATE_FILTER_H
#define LINKPROBE_SERVICE_REPORT_DUPLICATE_FILTER_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace service {

struct ReportKey {
  uint32_t address = 0;
  uint16_t port = 0;
  uint32_t seq = 0;
  uint64_t hash = 0;  // of the datagram's bytes
  bool operator==(const ReportKey& other) const {
    return address == other.address && port == other.port && seq == other.seq && hash == other.hash;
  }
};

class DuplicateFilter {
 public:
  // How long a stored report is remembered, and how many at most: the
  // window holds whole up to kMostEntries / kWindowSeconds reports a second.
  static constexpr double kWindowSeconds = 5;
  static constexpr size_t kMostEntries = 1 << 16;

  explicit DuplicateFilter(double window_s = kWindowSeconds, size_t most = kMostEntries);

  ReportKey KeyOf(uint32_t address, uint16_t port, uint32_t seq, const uint8_t* bytes,
                  int32_t length) const;
  // True when `key` was taken less than the window before `now` (seconds of
  // the steady clock): a copy. Otherwise takes it at `now` and answers false.
  [[nodiscard]] bool SeenOrTake(const ReportKey& key, double now);
  // Lets go of a key taken at `now` whose report was not stored after all.
  void Release(const ReportKey& key, double now);
  // Entries held, for tests.
  size_t size() const;

 private:
  static constexpr int kShards = 16;
  struct KeyHash {
    size_t operator()(const ReportKey& key) const;
  };
  struct Shard {
    mutable std::mutex lock;
    std::unordered_map<ReportKey, double, KeyHash> taken;
    std::deque<std::pair<ReportKey, double>> order;  // as taken, oldest first
  };
  void DropOldest(Shard* shard);

  const double window_s_;
  const size_t most_per_shard_;
  const uint64_t seed_;
  Shard shards_[kShards];
};

}  // namespace service

#endif
