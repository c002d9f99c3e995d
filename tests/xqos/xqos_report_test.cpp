#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <vector>

#include "fake_clocks.h"
#include "xqos_test_support.h"

namespace {

using qos_world::NodeSettings;
using qos_world::Received;
using qos_world::World;
using xqos_test::Create;
using xqos_test::Created;
using xqos_test::CreateInRun;

constexpr uint32_t kConndip = QOS_RESFLAG_CONNDIP_LIST;

// With the score flag set, the score alone decides and the time-out bit is ignored, so 50 with
// both flags is usable. Without that flag only the time-out bit counts, so a timed-out node is
// refused even though its score field holds 99.
TEST(NodeUsable, ScoreAboveTwentyOrNoScoreAndNoTimeOut) {
  struct Case {
    uint32_t flags;
    // The 65535 row guards the unsigned reading: taken as a signed 16-bit number it would be -1
    // and fall below the limit.
    uint16_t score;
    bool usable;
  } cases[] = {
      {kConndip | QOS_RESFLAG_SCORE, 21, true},
      {kConndip | QOS_RESFLAG_SCORE, 20, false},
      {kConndip | QOS_RESFLAG_SCORE, 0, false},
      {kConndip | QOS_RESFLAG_SCORE, 65535, true},
      {kConndip, 0, true},  // answered without a score, or never queried
      {kConndip, 5, true},  // a score without its flag is not looked at
      {kConndip | XQOS_NODE_TIMEDOUT, 99, false},
      {kConndip | QOS_RESFLAG_SCORE | XQOS_NODE_TIMEDOUT, 50, true},
      {0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.score);
    xqos_node_info info = {};
    info.flags = c.flags;
    info.details.Score = c.score;
    EXPECT_EQ(xqos_node_usable(&info), c.usable);
  }
}

// Unlike the shared helper of the same name, this one also sets the reply's flags and score, which
// decide whether the node is usable.
NodeSettings Node(const char* address, uint16_t flags, uint16_t score,
                  NodeSettings::Mode mode = NodeSettings::kAnswer) {
  NodeSettings node_setup;
  node_setup.address = address;
  node_setup.result_flags = flags;
  node_setup.score = score;
  node_setup.mode = mode;
  return node_setup;
}

// The copied lengths include the terminating NUL: 9 bytes for the 8 characters of "server-7", 7
// for "detail". IntNum is 2 while only IntList[1] is set, so the first integer travels as 0.
QOSRep SampleReport() {
  QOSRep report = {};
  report.BusinessID = 4242;
  memset(report.CltID, 'c', sizeof(report.CltID));  // 32 characters, no NUL
  memcpy(report.ServerID, "server-7", 9);
  report.QosNum = 1;
  report.QosList[0].QosID = 3;
  report.QosList[0].QosVal = 250;
  report.QosList[0].AppendDescFlag = QOS_APPEND_DESC_COMM;
  report.QosList[0].AppendDesc.Comm.IntNum = 2;
  report.QosList[0].AppendDesc.Comm.IntList[1] = -9;
  report.QosList[0].AppendDesc.Comm.StrNum = 1;
  memcpy(report.QosList[0].AppendDesc.Comm.StrList[0], "detail", 7);
  return report;
}

// The datagrams a peer of the world has taken so far.
size_t CountAt(const std::vector<Received>& log, int peer) {
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [peer](const Received& r) { return r.peer == peer; }));
}

// Reports go only to usable nodes: score 21 and no score; never score 20 or
// a node that timed out. Successive reports spread over the usable ones.
TEST(ReportDispatch, GoesOnlyToUsableNodes) {
  fake_clocks::FastMonotonic fast(20);
  World world;
  const int score20 = world.AddNode(Node("127.0.0.2", QOS_RESFLAG_SCORE, 20));
  const int score21 = world.AddNode(Node("127.0.0.3", QOS_RESFLAG_SCORE, 21));
  const int silent = world.AddNode(Node("127.0.0.4", QOS_RESFLAG_SCORE, 99, NodeSettings::kSilent));
  const int no_score = world.AddNode(Node("127.0.0.5", QOS_RESFLAG_GAMESVR_LIST, 0));
  world.Start();
  Created created;
  Create(&created, world.ServerPort());
  ASSERT_EQ(created.result, 0) << created.error;

  srand(1);
  constexpr int kReports = 60;
  uint32_t seq = created.handle->seq;
  // The node each report was sent to, as the engine names it.
  std::map<int, int> named;
  for (int i = 0; i < kReports; ++i) {
    QOSRep report = SampleReport();
    xqos_report_target target;
    memset(&target, 'x', sizeof(target));
    const int32_t sent = xqos_send_report(created.handle, &report, &target);
    EXPECT_GT(sent, 0);
    for (int peer : {score20, score21, silent, no_score}) {
      if (target.address == world.Listed(peer) && target.port == world.NodePort(peer)) {
        ++named[peer];
      }
    }
    EXPECT_EQ(created.handle->seq, ++seq);
    // The caller's structure shows the cut identifier.
    EXPECT_EQ(strlen(report.CltID), 31u);
  }
  EXPECT_TRUE(world.WaitForLog([](const std::vector<Received>& log) {
    return std::count_if(log.begin(), log.end(), [](const Received& r) {
             return r.decoded && r.pkg.Head.Cmd == QOS_REP;
           }) >= kReports;
  }));
  world.Stop();

  std::map<int, int> reports_at;
  for (const Received& r : world.Log()) {
    if (!r.decoded || r.pkg.Head.Cmd != QOS_REP) continue;
    ++reports_at[r.peer];
    const QOSRep& got = r.pkg.Body.QOSRep;
    EXPECT_EQ(got.BusinessID, 4242);
    EXPECT_EQ(std::string(got.CltID), std::string(31, 'c'));
    EXPECT_STREQ(got.ServerID, "server-7");
    ASSERT_EQ(got.QosNum, 1);
    EXPECT_EQ(got.QosList[0].QosVal, 250);
    EXPECT_EQ(got.QosList[0].AppendDesc.Comm.IntList[1], -9);
    EXPECT_STREQ(got.QosList[0].AppendDesc.Comm.StrList[0], "detail");
  }
  EXPECT_EQ(reports_at[score20], 0);
  EXPECT_EQ(reports_at[silent], 0);
  EXPECT_GT(reports_at[score21], 0);
  EXPECT_GT(reports_at[no_score], 0);
  EXPECT_EQ(reports_at[score21] + reports_at[no_score], kReports);
  EXPECT_EQ(named[score21], reports_at[score21]);
  EXPECT_EQ(named[no_score], reports_at[no_score]);
  EXPECT_EQ(named[score21] + named[no_score], kReports);
}

TEST(ReportDispatch, NoUsableNodeSendsNothing) {
  fake_clocks::FastMonotonic fast(20);
  World world;
  world.AddNode(Node("127.0.0.2", QOS_RESFLAG_SCORE, 20));
  world.AddNode(Node("127.0.0.3", QOS_RESFLAG_SCORE, 0));
  world.AddNode(Node("127.0.0.4", 0, 0, NodeSettings::kSilent));
  world.Start();
  Created created;
  Create(&created, world.ServerPort());
  ASSERT_EQ(created.result, 0) << created.error;
  const uint32_t seq = created.handle->seq;
  QOSRep report = SampleReport();
  EXPECT_EQ(xqos_pick_node(created.handle), nullptr);
  xqos_report_target target;
  memset(&target, 'x', sizeof(target));
  EXPECT_EQ(xqos_send_report(created.handle, &report, &target), -1);
  EXPECT_STREQ(target.address, "");
  EXPECT_EQ(target.port, 0);
  EXPECT_EQ(created.handle->seq, seq);
  EXPECT_EQ(report.CltID[31], '\0');  // cut even when nothing is sent
  EXPECT_TRUE(world.Settle());
  world.Stop();
  for (const Received& r : world.Log()) EXPECT_NE(r.pkg.Head.Cmd, QOS_REP);
}

TEST(ReportDispatch, OneUsableNodeTakesEveryReport) {
  World world;
  world.AddNode(Node("127.0.0.2", QOS_RESFLAG_SCORE, 20));
  const int usable = world.AddNode(Node("127.0.0.3", QOS_RESFLAG_SCORE, 80));
  world.Start();
  Created created;
  Create(&created, world.ServerPort());
  ASSERT_EQ(created.result, 0) << created.error;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(xqos_pick_node(created.handle), &created.handle->node_states[1]);
  }
  QOSRep report = SampleReport();
  EXPECT_GT(xqos_send_report(created.handle, &report), 0);
  // Its node query and the report.
  EXPECT_TRUE(world.WaitForLog(
      [usable](const std::vector<Received>& log) { return CountAt(log, usable) >= 2; }));
  world.Stop();
  const auto at_usable = world.LogOf(usable);
  ASSERT_EQ(at_usable.size(), 2u);  // its node query and the report
  EXPECT_EQ(at_usable[1].pkg.Head.Cmd, QOS_REP);
  EXPECT_EQ(at_usable[1].pkg.Head.Seq, created.handle->seq);
}

// A listed port past 16 bits reaches the node at its low 16 bits, and the
// report names that port: here the server's own entry, listed 65536 above
// the server's port.
TEST(ReportDispatch, TargetNamesThePortTheSocketUses) {
  World world;
  world.AddListEntry("127.0.0.1", world.ServerPort() + 65536u);
  world.Start();
  Created created;
  Create(&created, world.ServerPort());
  ASSERT_EQ(created.result, 0) << created.error;
  QOSRep report = SampleReport();
  xqos_report_target target = {};
  EXPECT_GT(xqos_send_report(created.handle, &report, &target), 0);
  EXPECT_STREQ(target.address, "127.0.0.1");
  EXPECT_EQ(target.port, world.ServerPort());
  // Discovery and the report.
  EXPECT_TRUE(
      world.WaitForLog([](const std::vector<Received>& log) { return CountAt(log, 0) >= 2; }));
  world.Stop();
  const auto at_server = world.LogOf(0);
  ASSERT_EQ(at_server.size(), 2u);  // discovery and the report
  EXPECT_EQ(at_server[1].pkg.Head.Cmd, QOS_REP);
}

// The Seq is taken before encoding, so a failed encoding uses up a number, unlike the case without
// a usable node. The score of 80 makes sure that a node is found and the failure comes from the
// encoding.
TEST(ReportDispatch, ReportThatDoesNotEncodeFailsAfterTakingASeq) {
  World world;
  world.AddNode(Node("127.0.0.2", QOS_RESFLAG_SCORE, 80));
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  const uint32_t seq = created.handle->seq;
  QOSRep report = SampleReport();
  report.QosNum = 9;  // above the capacity of 8
  EXPECT_EQ(xqos_send_report(created.handle, &report), -1);
  EXPECT_EQ(created.handle->seq, seq + 1u);
}

}  // namespace
