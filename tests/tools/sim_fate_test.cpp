// The fate of each query a simulated node receives: repeatable from the seed,
// independent per node, and as lossy, jittery or failing as configured.
#include "sim_fate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qos_sim::Fate;
using qos_sim::NodeFate;
using qos_sim::SimNode;

// Each call builds a new NodeFate, so the sequence starts again from its first query and depends
// on nothing but the arguments. Two calls with equal arguments can therefore be compared draw by
// draw.
std::vector<Fate> Draw(const SimNode& node, uint32_t seed, uint32_t position, int count) {
  NodeFate fate(node, seed, position);
  std::vector<Fate> fates;
  for (int i = 0; i < count; ++i) fates.push_back(fate.Next());
  return fates;
}

// Shows one character per query, '+' for answered and '.' for not, so three answers and then three
// failures read \"+++...\".
std::string Pattern(const std::vector<Fate>& fates) {
  std::string text;
  for (const Fate& fate : fates) text += fate.answer ? '+' : '.';
  return text;
}

TEST(SimFate, TheSameSeedGivesTheSameFatesAnotherSeedOrNodeOthers) {
  SimNode node;
  node.loss_percent = 30;
  node.jitter_ms = 40;
  const std::vector<Fate> first = Draw(node, 7, 1, 200);
  const std::vector<Fate> again = Draw(node, 7, 1, 200);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].answer, again[i].answer) << i;
    EXPECT_EQ(first[i].delay_ms, again[i].delay_ms) << i;
  }
  // With 200 draws at 30 % loss, two unrelated sequences have practically no chance of giving the
  // same pattern.
  EXPECT_NE(Pattern(first), Pattern(Draw(node, 8, 1, 200)));
  EXPECT_NE(Pattern(first), Pattern(Draw(node, 7, 2, 200)));
}

TEST(SimFate, LossAndJitterFollowTheSettings) {
  SimNode node;
  node.loss_percent = 30;
  node.delay_ms = 10;
  node.jitter_ms = 20;
  int lost = 0;
  // Both start beyond any delay that can occur, so the first answered query replaces them.
  int lowest = 1 << 30, highest = -1;
  for (const Fate& fate : Draw(node, 1, 1, 2000)) {
    if (!fate.answer) {
      ++lost;
      EXPECT_STREQ(fate.reason, "loss");
      continue;
    }
    lowest = std::min(lowest, fate.delay_ms);
    highest = std::max(highest, fate.delay_ms);
  }
  // 2000 draws at 30 %: 600 expected, far more than 100 away is broken.
  EXPECT_GT(lost, 500);
  EXPECT_LT(lost, 700);
  // Jitter adds 0 to 20 ms to the delay of 10, both ends included. About 1400 answered queries
  // spread over 21 values make it as good as certain that 10 and 30 both occur.
  EXPECT_EQ(lowest, 10);
  EXPECT_EQ(highest, 30);

  // The same node is used again, so its delay of 10 ms still applies and is now exact.
  node.loss_percent = 0;
  node.jitter_ms = 0;
  for (const Fate& fate : Draw(node, 1, 1, 100)) {
    EXPECT_TRUE(fate.answer);
    EXPECT_EQ(fate.delay_ms, 10);
  }
  node.loss_percent = 100;
  EXPECT_EQ(Pattern(Draw(node, 1, 1, 20)), std::string(20, '.'));
}

TEST(SimFate, FailAfterAnswersTheFirstQueriesOnlyAndSilentNone) {
  SimNode node;
  node.fail_after = 3;
  const std::vector<Fate> fates = Draw(node, 1, 1, 6);
  EXPECT_EQ(Pattern(fates), "+++...");
  // Index 3 is the fourth query, the first one after the three that fail_after allows.
  EXPECT_STREQ(fates[3].reason, "failed");

  // Loss still applies before the failure; the n-th query's loss does not
  // depend on whether the node has failed since.
  node.loss_percent = 50;
  const std::string lossy = Pattern(Draw(node, 3, 1, 40));
  SimNode unfailing = node;
  // 0 means that the node never fails, so the two nodes differ in nothing but the failure.
  unfailing.fail_after = 0;
  EXPECT_EQ(lossy.substr(0, 3), Pattern(Draw(unfailing, 3, 1, 40)).substr(0, 3));
  // 40 queries less the first 3 leave 37, none of them answered whatever the loss draw says.
  EXPECT_EQ(lossy.substr(3), std::string(37, '.'));

  SimNode silent;
  silent.silent = true;
  const std::vector<Fate> none = Draw(silent, 1, 1, 3);
  EXPECT_EQ(Pattern(none), "...");
  EXPECT_STREQ(none[0].reason, "silent");

  SimNode late;
  late.after_deadline = true;
  late.delay_ms = 5;
  // after_deadline adds 3500 ms to the configured delay: 3500 + 5 = 3505.
  EXPECT_EQ(Draw(late, 1, 1, 1)[0].delay_ms, 3505);
}

TEST(SimFate, ListingFollowsLeaveAndJoin) {
  // A count of 0 switches that limit off. Otherwise a node is listed in rounds above join_after
  // and up to leave_after, so leave 4 with join 1 gives rounds 2, 3 and 4.
  struct Case {
    int leave_after, join_after;
    std::string listed;  // rounds 1 to 6
  } cases[] = {
      {0, 0, "++++++"},
      {2, 0, "++...."},
      {0, 2, "..++++"},
      {4, 1, ".+++.."},
  };
  for (const Case& c : cases) {
    SimNode node;
    node.leave_after = c.leave_after;
    node.join_after = c.join_after;
    std::string listed;
    // Rounds count from 1; starting at 0 would shift the pattern by one.
    for (int round = 1; round <= 6; ++round)
      listed += qos_sim::ListedInRound(node, round) ? '+' : '.';
    EXPECT_EQ(listed, c.listed) << "leave-after " << c.leave_after << " join-after "
                                << c.join_after;
  }
}

TEST(SimFate, NodeSettingsParseAndRefuseOutOfRange) {
  SimNode node;
  std::string error;
  ASSERT_TRUE(qos_sim::ParseNodeText(
      "address=127.0.0.3,loss=30,jitter=15,delay=5,fail-after=3,leave-after=6,join-after=1", &node,
      &error))
      << error;
  EXPECT_EQ(node.loss_percent, 30);
  EXPECT_EQ(node.jitter_ms, 15);
  EXPECT_EQ(node.delay_ms, 5);
  EXPECT_EQ(node.fail_after, 3);
  EXPECT_EQ(node.leave_after, 6);
  EXPECT_EQ(node.join_after, 1);
  // The cases are one above and one below the range of loss, a value that is no number, an empty
  // value and a name without '='.
  for (const char* bad : {"loss=101", "loss=-1", "jitter=x", "fail-after=", "loss"}) {
    SimNode other;
    error.clear();
    EXPECT_FALSE(qos_sim::ParseNodeText(bad, &other, &error)) << bad;
    // The message must quote the setting as it was written, so that a user can find it among
    // several.
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

}  // namespace
