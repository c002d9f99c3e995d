// What a watch over many rounds keeps per node: rounds listed, answered and
// lost, the round-trip times, the last score and group, times usable, and
// which nodes appeared in or disappeared from the server's list.
#ifndef LINKPROBE_TOOLS_XQOS_PROBE_WATCH_STATS_H
#define LINKPROBE_TOOLS_XQOS_PROBE_WATCH_STATS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace xqos_probe {

struct NodeKey {
  std::string address;
  uint16_t port = 0;
  std::string Text() const { return address + ":" + std::to_string(port); }
  bool operator==(const NodeKey& other) const {
    return port == other.port && address == other.address;
  }
};

// One node in one round.
struct NodeObservation {
  NodeKey key;
  bool own_entry = false;  // the server's own entry: listed, never queried
  bool answered = false;
  double rtt_ms = 0;  // when answered
  bool has_score = false;
  int score = 0;
  int group = 0;
  bool usable = false;
};

struct RttSummary {
  bool any = false;  // false: no round answered, the figures mean nothing
  double min = 0, median = 0, max = 0;
  double mdev = 0;  // mean absolute deviation from the mean
};

struct NodeStats {
  NodeKey key;
  bool own_entry = false;
  int first_round = 0;  // first and last round the server listed it in
  int last_round = 0;
  bool listed_now = false;  // in the latest round that had a list
  int listed = 0;
  int answered = 0;
  int lost = 0;  // queried and not answered
  int usable = 0;
  std::vector<int> lost_rounds;
  std::vector<double> rtts_ms;  // of the answered rounds, in order
  bool has_score = false;       // the last answer's score and group
  int score = 0;
  int group = 0;

  RttSummary Rtt() const;
};

struct RoundChange {
  std::vector<NodeKey> appeared;     // not in the previous list
  std::vector<NodeKey> disappeared;  // in the previous list, not in this one
};

class WatchStats {
 public:
  // A round whose discovery gave a node list. A node listed twice counts once.
  // The first round with a list has nothing to compare with: nothing appears.
  RoundChange AddRound(int round, const std::vector<NodeObservation>& nodes);
  // A round without a list (discovery failed): no node is counted in it.
  void AddFailedRound() { ++failed_rounds_; }

  // Every node ever listed, in the order first seen.
  const std::vector<NodeStats>& nodes() const { return nodes_; }
  int rounds() const { return listed_rounds_ + failed_rounds_; }
  int failed_rounds() const { return failed_rounds_; }
  // The first round that had a list (0 while none had): its nodes did not
  // appear, they were there from the start.
  int first_listed_round() const { return first_listed_round_; }

 private:
  NodeStats* Find(const NodeKey& key);

  std::vector<NodeStats> nodes_;
  int listed_rounds_ = 0;
  int failed_rounds_ = 0;
  int first_listed_round_ = 0;
};

}  // namespace xqos_probe

#endif
