#include <gtest/gtest.h>
#include <string.h>

#include "../net/fd_census.h"
#include "fake_clocks.h"
#include "net/endpoint.h"
#include "xqos_test_support.h"

namespace {

using qos_world::NodeSettings;
using qos_world::Received;
using qos_world::World;
using xqos_test::Create;
using xqos_test::Created;
using xqos_test::CreateInRun;
using xqos_test::Node;

constexpr uint32_t kConndip = QOS_RESFLAG_CONNDIP_LIST;

TEST(NodeQuery, AnsweringNodesRecordWhatTheirReplyCarries) {
  World world;
  NodeSettings full = Node("127.0.0.2");
  full.score = 77;
  full.group = 12;
  NodeSettings score_only = Node("127.0.0.3");
  score_only.result_flags = QOS_RESFLAG_SCORE;
  score_only.score = 31;
  NodeSettings list_only = Node("127.0.0.4");
  list_only.result_flags = QOS_RESFLAG_QOSLIST;
  list_only.qos = {{7, 8, 9}};
  // A reply with any Seq is taken from a waiting node.
  NodeSettings odd_seq = Node("127.0.0.5");
  odd_seq.seq_offset = 12345;
  odd_seq.result_flags = QOS_RESFLAG_SCORE;
  world.AddNode(full);
  world.AddNode(score_only);
  world.AddNode(list_only);
  world.AddNode(odd_seq);
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  xqos_api_handle* handle = created.handle;
  ASSERT_EQ(handle->node_count, 4);

  const xqos_node_info& a = handle->node_infos[0];
  EXPECT_EQ(a.flags, kConndip | QOS_RESFLAG_SCORE | QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_QOSLIST);
  EXPECT_EQ(a.details.Score, 77);
  EXPECT_EQ(a.details.GroupID, 12);
  EXPECT_STREQ(a.details.GameSvrList.Mask, "255.255.255.0");
  EXPECT_EQ(a.details.GameSvrList.GameSvrNum, 2);
  EXPECT_STREQ(a.details.GameSvrList.GameSvrIPList[1], "10.1.1.2");
  ASSERT_EQ(a.details.QosNum, 2);
  EXPECT_EQ(a.details.QosList[1].QosID, 2);
  EXPECT_EQ(a.details.QosList[1].QosVal, 20);
  EXPECT_EQ(a.details.QosList[1].DurationTime, 120);
  // The node's own relay list is not taken; discovery's stays.
  EXPECT_EQ(a.details.ConndIPPortNum, 4u);
  EXPECT_EQ(a.details.ConndIPPortList[0].ConndIP, world.Listed(1));

  const xqos_node_info& b = handle->node_infos[1];
  EXPECT_EQ(b.flags, kConndip | QOS_RESFLAG_SCORE);
  EXPECT_EQ(b.details.Score, 31);
  EXPECT_EQ(b.details.GameSvrList.GameSvrNum, 0);
  EXPECT_EQ(b.details.QosNum, 0);

  const xqos_node_info& c = handle->node_infos[2];
  EXPECT_EQ(c.flags, kConndip | QOS_RESFLAG_QOSLIST);
  EXPECT_EQ(c.details.Score, 0);
  ASSERT_EQ(c.details.QosNum, 1);
  EXPECT_EQ(c.details.QosList[0].DurationTime, 9);

  EXPECT_EQ(handle->node_infos[3].flags, kConndip | QOS_RESFLAG_SCORE);

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(handle->node_states[i].state, XQOS_NODE_FINISHED);
    EXPECT_EQ(handle->node_states[i].send_failures, 0);
    EXPECT_GE(handle->node_timings[i].rtt_us, 0);
    EXPECT_LT(handle->node_timings[i].rtt_us, 3000000);
  }
}

TEST(NodeQuery, ReplyWithoutResultFlagsSetsOnlyTheGroup) {
  World world;
  NodeSettings node_setup = Node("127.0.0.2");
  node_setup.result_flags = 0;
  node_setup.group = 44;
  world.AddNode(node_setup);
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  const xqos_node_info& info = created.handle->node_infos[0];
  EXPECT_EQ(info.flags, kConndip);
  EXPECT_EQ(info.details.GroupID, 44);
  EXPECT_EQ(info.details.Score, 0);
  EXPECT_EQ(info.details.QosNum, 0);
  EXPECT_EQ(info.details.GameSvrList.GameSvrNum, 0);
  EXPECT_EQ(created.handle->node_states[0].state, XQOS_NODE_FINISHED);
  EXPECT_GE(created.handle->node_timings[0].rtt_us, 0);
}

TEST(NodeQuery, NegativeGameServerCountInANodeReplyCopiesNothing) {
  for (int32_t count : {-1, static_cast<int32_t>(-2147483647 - 1)}) {
    SCOPED_TRACE(count);
    World world;
    NodeSettings node_setup = Node("127.0.0.2");
    node_setup.game_svr_num = count;
    world.AddNode(node_setup);
    Created created;
    CreateInRun(world, &created);
    ASSERT_EQ(created.result, 0) << created.error;
    const xqos_node_info& info = created.handle->node_infos[0];
    EXPECT_NE(info.flags & QOS_RESFLAG_GAMESVR_LIST, 0u);
    EXPECT_EQ(info.details.GameSvrList.GameSvrNum, 0);
    EXPECT_STREQ(info.details.GameSvrList.Mask, "255.255.255.0");
    EXPECT_EQ(info.details.GameSvrList.GameSvrIPList[0][0], '\0');
  }
}

// Silent nodes and nodes whose replies are dropped time out. The monotonic
// clock runs 20 times fast, so the 3000 ms deadline passes in 150 ms.
TEST(NodeQuery, NodesWithoutAnAcceptableReplyTimeOut) {
  fake_clocks::FastMonotonic fast(20);
  World world;
  world.AddNode(Node("127.0.0.2", NodeSettings::kSilent));
  world.AddNode(Node("127.0.0.3", NodeSettings::kSpeedTest));
  world.AddNode(Node("127.0.0.4", NodeSettings::kWrongCmd));
  world.AddNode(Node("127.0.0.5", NodeSettings::kGarbage));
  const int answering = world.AddNode(Node("127.0.0.6"));
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(created.handle->node_states[i].state, XQOS_NODE_FINISHED);
    EXPECT_EQ(created.handle->node_infos[i].flags, kConndip | XQOS_NODE_TIMEDOUT);
    EXPECT_EQ(created.handle->node_timings[i].rtt_us, -1);
    EXPECT_FALSE(xqos_node_usable(&created.handle->node_infos[i]));
    EXPECT_EQ(world.LogOf(1 + i).size(), 1u);  // queried once, never again
  }
  EXPECT_EQ(created.handle->node_infos[4].flags & XQOS_NODE_TIMEDOUT, 0u);
  EXPECT_EQ(world.LogOf(answering).size(), 1u);
}

TEST(NodeQuery, ReplyAfterTheDeadlineIsDropped) {
  fake_clocks::FastMonotonic fast(20);
  World world;
  NodeSettings late = Node("127.0.0.2");
  late.delay_ms = 400;  // 8000 ms on the fast clock
  world.AddNode(late);
  world.Start();
  Created created;
  Create(&created, world.ServerPort());
  // The late reply goes out and arrives on the socket; nobody takes it now.
  EXPECT_TRUE(world.WaitForScheduledSends());
  world.Stop();
  ASSERT_EQ(created.result, 0) << created.error;
  EXPECT_EQ(created.handle->node_infos[0].flags, kConndip | XQOS_NODE_TIMEDOUT);
  EXPECT_EQ(created.handle->node_infos[0].details.Score, 0);
}

// The deadline is "more than 3000 ms", measured with the reading of the cycle
// before: 3000.999 ms is still in time, 3001 ms is not. The clock readings are
// scripted: the first `now`, the fine stamp of the send, then one per cycle.
TEST(NodeQuery, DeadlineIsMoreThan3000MsBorrowingMicroseconds) {
  struct Case {
    uint64_t start;
  } cases[] = {{5000000}, {5999999}, {5000001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    StartSockets();
    loopback::BoundSocket silent("127.0.0.2");
    xqos_api_handle* handle = static_cast<xqos_api_handle*>(calloc(1, sizeof(xqos_api_handle)));
    ASSERT_EQ(xqos_create_protohandle(handle), 0);
    xqos_node_state state = {};
    xqos_node_info info = {};
    state.socket = OpenEndpoint(silent.Url().c_str());
    ASSERT_NE(state.socket, -1);
    state.state = XQOS_NODE_PENDING;
    info.flags = kConndip;
    handle->node_states = &state;
    handle->node_infos = &info;
    handle->node_count = 1;
    handle->max_socket = state.socket;
    {
      fake_clocks::ScriptedMonotonic clock(
          {c.start, c.start, c.start + 3000999, c.start + 3001000});
      EXPECT_EQ(xqos_query_nodes(handle), 0);
      // Cycle 2 saw 3000 ms and kept waiting; cycle 3 saw 3001 ms, finished
      // the node and left at once, without another reading or wait: four
      // readings in all.
      EXPECT_EQ(clock.reads(), 4);
    }
    EXPECT_EQ(state.state, XQOS_NODE_FINISHED);
    EXPECT_EQ(info.flags, kConndip | XQOS_NODE_TIMEDOUT);
    CloseEndpoint(state.socket);
    free(handle->proto);
    free(handle);
    StopSockets();
  }
}

// Four failed sends finish a node, with neither reply data nor a time-out.
TEST(NodeQuery, FourFailedSendsFinishTheNode) {
  StartSockets();
  xqos_api_handle* handle = static_cast<xqos_api_handle*>(calloc(1, sizeof(xqos_api_handle)));
  ASSERT_EQ(xqos_create_protohandle(handle), 0);
  xqos_node_state state = {};
  xqos_node_info info = {};
  state.socket = 0x7FFF0000;  // no such socket: every send fails
  state.state = XQOS_NODE_PENDING;
  info.flags = kConndip;
  handle->node_states = &state;
  handle->node_infos = &info;
  handle->node_count = 1;
  handle->max_socket = 0;
  const uint32_t seq = handle->seq;
  EXPECT_EQ(xqos_query_nodes(handle), 0);
  EXPECT_EQ(state.state, XQOS_NODE_FINISHED);
  EXPECT_EQ(state.send_failures, 4);
  EXPECT_EQ(info.flags, kConndip);
  EXPECT_EQ(handle->seq, seq + 4u);  // each try took a Seq
  // Such a node never timed out, so it is usable for reports.
  EXPECT_TRUE(xqos_node_usable(&info));
  free(handle->proto);
  free(handle);
  StopSockets();
}

TEST(NodeQuery, OnlyTheServerOwnEntryEndsAtOnce) {
  World world;
  world.AddListEntry("127.0.0.1", world.ServerPort());
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  EXPECT_EQ(world.Log().size(), 1u);
  EXPECT_LT(created.elapsed_ms, 1000.0);
}

// Setting the system clock back an hour during the query holds nobody: the
// deadline runs on the monotonic clock (fast here, so the silent node times
// out in 150 ms).
TEST(NodeQuery, SystemClockSetBackDoesNotHoldTheQuery) {
  fake_clocks::FastMonotonic fast(20);
  // Reading 1 seeds the generator; the jump comes after the query started.
  fake_clocks::JumpingSystemTime clock(2, -36000000000ll);
  World world;
  world.AddNode(Node("127.0.0.2", NodeSettings::kSilent));
  world.AddNode(Node("127.0.0.3"));
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  EXPECT_EQ(created.handle->node_infos[0].flags, kConndip | XQOS_NODE_TIMEDOUT);
  EXPECT_EQ(created.handle->node_infos[1].flags & XQOS_NODE_TIMEDOUT, 0u);
  EXPECT_LT(created.elapsed_ms, 2000.0);
}

// Setting it forward an hour times out nobody who answers in time.
TEST(NodeQuery, SystemClockSetForwardTimesOutNobody) {
  fake_clocks::JumpingSystemTime clock(2, 36000000000ll);
  World world;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    NodeSettings node_setup = Node(address);
    node_setup.delay_ms = 30;
    world.AddNode(node_setup);
  }
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(created.handle->node_infos[i].flags & XQOS_NODE_TIMEDOUT, 0u);
    EXPECT_NE(created.handle->node_infos[i].flags & QOS_RESFLAG_SCORE, 0u);
  }
}

TEST(NodeQuery, ReleaseClosesEverySocket) {
  const auto before = fd_census::Take();
  {
    World world;
    world.AddNode(Node("127.0.0.2"));
    world.AddNode(Node("127.0.0.3"));
    world.AddListEntry("127.0.0.1", world.ServerPort());
    world.Start();
    const auto with_world = fd_census::Take();
    Created created;
    Create(&created, world.ServerPort());
    world.Stop();
    ASSERT_EQ(created.result, 0) << created.error;
    EXPECT_EQ(xqos_destroy_api_handle(&created.handle), 0);
    EXPECT_EQ(created.handle, nullptr);
    if (fd_census::Available()) {
      EXPECT_EQ(fd_census::Take(), with_world);
    }
  }
  if (fd_census::Available()) {
    EXPECT_EQ(fd_census::Take(), before);
  }
}

}  // namespace
