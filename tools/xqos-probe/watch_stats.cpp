/*
 * Folds the observations of each round into running totals per node and finds which nodes came or
 * went since the previous list. AddRound saves every listed_now flag, clears them, sets them again
 * from the new list and compares. Nodes are only ever appended, so an index keeps its meaning,
 * while Rtt works out its figures afresh from the stored times.
 */
#include "watch_stats.h"

#include <math.h>

#include <algorithm>

namespace xqos_probe {

RttSummary NodeStats::Rtt() const {
  RttSummary summary;
  if (rtts_ms.empty()) return summary;
  std::vector<double> sorted = rtts_ms;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  summary.any = true;
  summary.min = sorted.front();
  summary.max = sorted.back();
  // Times of 10, 20, 30 and 60 give a median of (20 + 30) / 2 = 25; their mean is 30 and mdev is
  // (20 + 10 + 0 + 30) / 4 = 15.
  summary.median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  double mean = 0;
  for (double value : sorted) mean += value;
  mean /= static_cast<double>(n);
  double deviation = 0;
  for (double value : sorted) deviation += fabs(value - mean);
  summary.mdev = deviation / static_cast<double>(n);
  return summary;
}

NodeStats* WatchStats::Find(const NodeKey& key) {
  for (NodeStats& node : nodes_) {
    if (node.key == key) return &node;
  }
  return nullptr;
}

RoundChange WatchStats::AddRound(int round, const std::vector<NodeObservation>& nodes) {
  RoundChange change;
  const bool compare = listed_rounds_ > 0;
  if (!compare) first_listed_round_ = round;
  ++listed_rounds_;
  // Sized before new nodes are added, so an index past its end means a node first seen in this
  // round.
  std::vector<bool> was_listed(nodes_.size());
  for (size_t i = 0; i < nodes_.size(); ++i) {
    was_listed[i] = nodes_[i].listed_now;
    nodes_[i].listed_now = false;
  }
  for (const NodeObservation& seen : nodes) {
    NodeStats* node = Find(seen.key);
    if (node == nullptr) {
      nodes_.emplace_back();
      node = &nodes_.back();
      node->key = seen.key;
      node->first_round = round;
    } else if (node->listed_now) {
      continue;  // listed twice in this round
    }
    const size_t index = static_cast<size_t>(node - nodes_.data());
    if (compare && (index >= was_listed.size() || !was_listed[index])) {
      change.appeared.push_back(seen.key);
    }
    node->listed_now = true;
    node->last_round = round;
    node->own_entry = seen.own_entry;
    ++node->listed;
    if (seen.usable) ++node->usable;
    if (seen.answered) {
      ++node->answered;
      node->rtts_ms.push_back(seen.rtt_ms);
      // Only an answer overwrites these, so a lost round keeps the last known score and group.
      node->has_score = seen.has_score;
      node->score = seen.score;
      node->group = seen.group;
    } else if (!seen.own_entry) {
      ++node->lost;
      node->lost_rounds.push_back(round);
    }
    if (seen.own_entry) node->group = seen.group;
  }
  for (size_t i = 0; i < was_listed.size(); ++i) {
    if (was_listed[i] && !nodes_[i].listed_now) change.disappeared.push_back(nodes_[i].key);
  }
  return change;
}

}  // namespace xqos_probe
