// A watch's per-node figures over rounds: counts, lost rounds, round-trip
// time statistics, and nodes that come and go from the server's list.
#include "watch_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xqos_probe::NodeKey;
using xqos_probe::NodeObservation;
using xqos_probe::NodeStats;
using xqos_probe::RoundChange;
using xqos_probe::WatchStats;

// "a" answered with the rtt, "-" lost, "s" the server's own entry.
NodeObservation Seen(const std::string& address, const char* what, double rtt_ms = 0,
                     int score = 50) {
  NodeObservation node;
  node.key = {address, 4000};
  node.own_entry = what[0] == 's';
  node.answered = what[0] == 'a';
  node.rtt_ms = rtt_ms;
  node.has_score = node.answered;
  node.score = score;
  node.group = 7;
  node.usable = node.answered && score > 20;
  return node;
}

const NodeStats& Find(const WatchStats& stats, const std::string& address) {
  for (const NodeStats& node : stats.nodes()) {
    if (node.key.address == address) return node;
  }
  static NodeStats none;
  ADD_FAILURE() << address << " not kept";
  return none;
}

std::vector<std::string> Addresses(const std::vector<NodeKey>& keys) {
  std::vector<std::string> out;
  for (const NodeKey& key : keys) out.push_back(key.address);
  return out;
}

TEST(WatchStats, CountsLostRoundsAndTheLastAnswer) {
  WatchStats stats;
  stats.AddRound(1, {Seen("n1", "a", 1.0), Seen("n2", "a", 2.0, 30), Seen("srv", "s")});
  stats.AddRound(2, {Seen("n1", "a", 3.0), Seen("n2", "-"), Seen("srv", "s")});
  stats.AddFailedRound();
  stats.AddRound(4, {Seen("n1", "a", 2.0), Seen("n2", "a", 4.0, 10), Seen("srv", "s")});
  EXPECT_EQ(stats.rounds(), 4);
  EXPECT_EQ(stats.failed_rounds(), 1);

  const NodeStats& n1 = Find(stats, "n1");
  EXPECT_EQ(n1.listed, 3);
  EXPECT_EQ(n1.answered, 3);
  EXPECT_EQ(n1.lost, 0);
  EXPECT_EQ(n1.usable, 3);

  const NodeStats& n2 = Find(stats, "n2");
  EXPECT_EQ(n2.listed, 3);
  EXPECT_EQ(n2.answered, 2);
  EXPECT_EQ(n2.lost, 1);
  EXPECT_EQ(n2.lost_rounds, std::vector<int>({2}));
  EXPECT_EQ(n2.usable, 1);  // lost in round 2, score 10 in round 4
  EXPECT_TRUE(n2.has_score);
  EXPECT_EQ(n2.score, 10);  // the last answer's, not the best

  // Never queried: neither answered nor lost.
  const NodeStats& server = Find(stats, "srv");
  EXPECT_TRUE(server.own_entry);
  EXPECT_EQ(server.listed, 3);
  EXPECT_EQ(server.answered + server.lost, 0);
  EXPECT_EQ(server.group, 7);
}

TEST(WatchStats, RoundTripFigures) {
  struct Case {
    std::vector<double> rtts;
    double min, median, max, mdev;
  } cases[] = {
      {{5.0}, 5.0, 5.0, 5.0, 0.0},
      {{3.0, 1.0, 2.0}, 1.0, 2.0, 3.0, 2.0 / 3.0},
      // Even count: the median is the mean of the middle two; the mean
      // deviation is taken around the mean (4), not the median.
      {{1.0, 2.0, 4.0, 9.0}, 1.0, 3.0, 9.0, 2.5},
  };
  for (const Case& c : cases) {
    NodeStats node;
    node.rtts_ms = c.rtts;
    const xqos_probe::RttSummary rtt = node.Rtt();
    ASSERT_TRUE(rtt.any);
    EXPECT_DOUBLE_EQ(rtt.min, c.min);
    EXPECT_DOUBLE_EQ(rtt.median, c.median);
    EXPECT_DOUBLE_EQ(rtt.max, c.max);
    EXPECT_DOUBLE_EQ(rtt.mdev, c.mdev);
  }
  EXPECT_FALSE(NodeStats().Rtt().any);
}

TEST(WatchStats, NodesAppearAndDisappearBetweenLists) {
  WatchStats stats;
  RoundChange first = stats.AddRound(1, {Seen("n1", "a", 1), Seen("n2", "a", 1)});
  EXPECT_TRUE(first.appeared.empty()) << "the first list is where every node starts";
  EXPECT_TRUE(first.disappeared.empty());

  RoundChange second = stats.AddRound(2, {Seen("n1", "a", 1), Seen("n3", "a", 1)});
  EXPECT_EQ(Addresses(second.appeared), std::vector<std::string>({"n3"}));
  EXPECT_EQ(Addresses(second.disappeared), std::vector<std::string>({"n2"}));

  // A failed round is no list: it changes nothing, and the next list is
  // compared with the last one there was.
  stats.AddFailedRound();
  RoundChange fourth = stats.AddRound(4, {Seen("n1", "a", 1), Seen("n2", "-"), Seen("n3", "a", 1)});
  EXPECT_EQ(Addresses(fourth.appeared), std::vector<std::string>({"n2"}));
  EXPECT_TRUE(fourth.disappeared.empty());

  const NodeStats& n2 = Find(stats, "n2");
  EXPECT_EQ(n2.first_round, 1);
  EXPECT_EQ(n2.last_round, 4);
  EXPECT_EQ(n2.listed, 2);
  EXPECT_TRUE(n2.listed_now);
  EXPECT_EQ(Find(stats, "n3").first_round, 2);
  EXPECT_EQ(stats.first_listed_round(), 1);

  // The same node twice in one list counts once.
  RoundChange fifth = stats.AddRound(5, {Seen("n1", "a", 1), Seen("n1", "-")});
  EXPECT_EQ(Find(stats, "n1").listed, 4);
  EXPECT_EQ(Find(stats, "n1").lost, 0);
  EXPECT_EQ(Addresses(fifth.disappeared), std::vector<std::string>({"n2", "n3"}));
  EXPECT_FALSE(Find(stats, "n3").listed_now);
}

TEST(WatchStats, AFirstListAfterFailedRoundsIsTheStart) {
  WatchStats stats;
  stats.AddFailedRound();
  RoundChange change = stats.AddRound(2, {Seen("n1", "a", 1)});
  EXPECT_TRUE(change.appeared.empty());
  EXPECT_EQ(stats.first_listed_round(), 2);
}

}  // namespace
