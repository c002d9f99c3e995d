// A QoS server and its relay nodes on loopback, in the benchmark process: the
// server on 127.0.0.1 and node i on 127.0.0.(2 + i), each on a port the system
// picks. One thread answers every QOS_GET_REQ at once (a node may be told to
// stay silent) and counts and drops every QOS_REP. Replies are encoded once and
// only their Seq is patched, so the farm adds as little as it can to the round
// trips it serves.
#ifndef LINKPROBE_BENCH_LOOPBACK_FARM_H
#define LINKPROBE_BENCH_LOOPBACK_FARM_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class LoopbackFarm {
 public:
  // `silent`: index of a node that never answers, or -1.
  LoopbackFarm(int nodes, int silent);
  ~LoopbackFarm();
  LoopbackFarm(const LoopbackFarm&) = delete;
  LoopbackFarm& operator=(const LoopbackFarm&) = delete;

  bool ok() const { return ok_; }
  uint16_t server_port() const { return ports_[0]; }
  int nodes() const { return static_cast<int>(fds_.size()) - 1; }
  std::string node_address(int i) const;
  uint16_t node_port(int i) const { return ports_[static_cast<size_t>(i) + 1]; }
  int64_t reports() const { return reports_.load(std::memory_order_relaxed); }

  // The encoded QOS_GET_REQ a client sends (24 bytes, Seq 1).
  const std::vector<unsigned char>& request() const { return request_; }

 private:
  void Serve();

  bool ok_ = false;
  int silent_ = -1;
  std::vector<int> fds_;  // [0] the server, [1 + i] node i
  std::vector<uint16_t> ports_;
  std::vector<unsigned char> discovery_reply_;
  std::vector<unsigned char> node_reply_;
  std::vector<unsigned char> request_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> reports_{0};
  std::thread thread_;
};

#endif  // LINKPROBE_BENCH_LOOPBACK_FARM_H
