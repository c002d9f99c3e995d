#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "../net/fd_census.h"
#include "fake_clocks.h"
#include "xqos_test_support.h"

namespace {

using qos_world::NodeSettings;
using qos_world::Received;
using qos_world::World;
using xqos_test::Create;
using xqos_test::CreateCountingDescriptors;
using xqos_test::Created;
using xqos_test::CreateInRun;
using xqos_test::Descriptors;
using xqos_test::Node;

void ExpectDiscoveryRequest(const Received& request) {
  ASSERT_TRUE(request.decoded);
  EXPECT_EQ(request.bytes.size(), 24u);
  EXPECT_EQ(request.pkg.Head.Magic, QOS_CS_MAGIC);
  EXPECT_EQ(request.pkg.Head.Cmd, QOS_GET_REQ);
  EXPECT_EQ(request.pkg.Head.ProtoVer, 10);
  // 100 whatever business code the caller gave.
  EXPECT_EQ(request.pkg.Body.QOSGetReq.BusinessID, 100);
  EXPECT_EQ(request.pkg.Body.QOSGetReq.QosResFlag,
            QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST);
  EXPECT_EQ(request.pkg.Body.QOSGetReq.SpdFlag, 0);
}

TEST(Discovery, AcceptedReplyBuildsTheNodeTable) {
  World world;
  const int a = world.AddNode(Node("127.0.0.2"));
  const int b = world.AddNode(Node("127.0.0.3"));
  Created created;
  CreateInRun(world, &created, 55);
  ASSERT_EQ(created.result, 0) << created.error;
  EXPECT_EQ(created.status, XQOS_OK);
  xqos_api_handle* handle = created.handle;
  ASSERT_EQ(handle->node_count, 2);
  EXPECT_EQ(handle->requested_flags, static_cast<uint32_t>(QOS_RESFLAG_GAMESVR_LIST));
  EXPECT_EQ(handle->business_id, 55);
  EXPECT_EQ(handle->sockets_started, 1);

  const auto server_log = world.LogOf(0);
  ASSERT_EQ(server_log.size(), 1u);
  ExpectDiscoveryRequest(server_log[0]);
  const uint32_t discovery_seq = server_log[0].pkg.Head.Seq;

  const int peers[] = {a, b};
  int32_t highest = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const xqos_node_state& state = handle->node_states[i];
    const xqos_node_info& info = handle->node_infos[i];
    EXPECT_EQ(state.index, i);
    EXPECT_NE(state.socket, -1);
    highest = std::max(highest, state.socket);
    EXPECT_EQ(state.state, XQOS_NODE_FINISHED);
    // The node's reply reached its socket and was taken.
    EXPECT_NE(info.flags & QOS_RESFLAG_SCORE, 0u);
    EXPECT_GE(handle->node_timings[i].rtt_us, 0);
    EXPECT_EQ(info.address, world.Listed(peers[i]));
    EXPECT_EQ(info.details.ConndIPPortNum, 2u);
    EXPECT_EQ(info.details.ConndIPPortList[1].ConndIP, world.Listed(b));
    EXPECT_EQ(info.details.ConndIPPortList[i].ConndPort, world.NodePort(peers[i]));
    // Each node was queried once, with the caller's business code, on a
    // socket connected to its own address.
    const auto node_log = world.LogOf(peers[i]);
    ASSERT_EQ(node_log.size(), 1u);
    EXPECT_EQ(node_log[0].pkg.Head.Cmd, QOS_GET_REQ);
    EXPECT_EQ(node_log[0].pkg.Body.QOSGetReq.BusinessID, 55);
    EXPECT_EQ(node_log[0].pkg.Body.QOSGetReq.QosResFlag, QOS_RESFLAG_GAMESVR_LIST);
    // Every packet of the handle carries the next Seq.
    EXPECT_EQ(node_log[0].pkg.Head.Seq, discovery_seq + 1u + static_cast<uint32_t>(i));
  }
  EXPECT_EQ(handle->max_socket, highest);
}

// Datagrams that are not the server's answer: another Seq (also that of a
// request not sent yet), another Cmd.
struct StrayReply {
  const char* name;
  uint32_t seq_offset;
  uint16_t cmd;
};
const StrayReply kStrayReplies[] = {{"other Seq", 1000, QOS_GET_RES},
                                    {"Seq of the next request", 1, QOS_GET_RES},
                                    {"speed-test response", 0, QOS_SPDTST_RES},
                                    {"a request", 0, QOS_GET_REQ}};

// A stray datagram is dropped and the attempt goes on waiting: the answer
// that follows it is taken, without a second request.
TEST(Discovery, StrayDatagramIsDroppedAndTheAttemptKeepsWaiting) {
  for (const StrayReply& c : kStrayReplies) {
    SCOPED_TRACE(c.name);
    World world;
    world.AddNode(Node("127.0.0.2"));
    world.on_server_request = [c](World& w, const Received& request, int) {
      w.ReplyToServerRequest(request, request.pkg.Head.Seq + c.seq_offset, c.cmd);
      w.ReplyToServerRequest(request, request.pkg.Head.Seq, QOS_GET_RES, 50);
    };
    Created created;
    CreateInRun(world, &created);
    ASSERT_EQ(created.result, 0) << created.error;
    EXPECT_EQ(created.handle->node_count, 1);
    EXPECT_EQ(world.LogOf(0).size(), 1u);
  }
}

// With nothing but a stray datagram, the attempt ends at its 2 s (on a clock
// ten times fast) and the next request is a new one with a Seq one higher.
TEST(Discovery, StrayDatagramAloneLeavesTheAttemptToItsWait) {
  fake_clocks::FastMonotonic fast(10);
  for (const StrayReply& c : kStrayReplies) {
    SCOPED_TRACE(c.name);
    World world;
    world.AddNode(Node("127.0.0.2"));
    world.on_server_request = [c](World& w, const Received& request, int attempt) {
      if (attempt == 1) {
        w.ReplyToServerRequest(request, request.pkg.Head.Seq + c.seq_offset, c.cmd);
      } else {
        w.ReplyToServerRequest(request, request.pkg.Head.Seq, QOS_GET_RES);
      }
    };
    Created created;
    CreateInRun(world, &created);
    ASSERT_EQ(created.result, 0) << created.error;
    EXPECT_EQ(created.handle->node_count, 1);
    const auto server_log = world.LogOf(0);
    ASSERT_EQ(server_log.size(), 2u);
    // The second request is a new one with a Seq one higher, and its body is
    // the discovery request again, not the stray reply decoded before it.
    EXPECT_EQ(server_log[1].pkg.Head.Seq, server_log[0].pkg.Head.Seq + 1u);
    ExpectDiscoveryRequest(server_log[1]);
  }
}

// The answer to attempt 1 comes while attempt 2 waits: it is the server's
// answer, and no third request goes out. The clock runs ten times fast.
TEST(Discovery, LateAnswerToAnEarlierAttemptIsTaken) {
  fake_clocks::FastMonotonic fast(10);
  World world;
  world.AddNode(Node("127.0.0.2"));
  uint32_t first_seq = 0;
  world.on_server_request = [&first_seq](World& w, const Received& request, int attempt) {
    if (attempt == 1) {
      first_seq = request.pkg.Head.Seq;  // no answer in time
    } else {
      w.ReplyToServerRequest(request, first_seq, QOS_GET_RES);
    }
  };
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  EXPECT_EQ(created.handle->node_count, 1);
  const auto server_log = world.LogOf(0);
  ASSERT_EQ(server_log.size(), 2u);
  for (const Received& request : server_log) ExpectDiscoveryRequest(request);
}

// A server that answers every request 2.5 s late (250 ms on a clock ten times
// fast) is reached: its answer to attempt 1 arrives during attempt 2.
TEST(Discovery, ServerSlowerThanOneWaitIsReached) {
  fake_clocks::FastMonotonic fast(10);
  World world;
  world.AddNode(Node("127.0.0.2"));
  world.on_server_request = [](World& w, const Received& request, int) {
    w.ReplyToServerRequest(request, request.pkg.Head.Seq, QOS_GET_RES, 250);
  };
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  EXPECT_EQ(created.handle->node_count, 1);
  EXPECT_GE(world.LogOf(0).size(), 2u);
  // The node was queried after all.
  EXPECT_EQ(world.LogOf(1).size(), 1u);
}

TEST(Discovery, ThreeSilentAttemptsFailAfterAboutSixSeconds) {
  // Six seconds on the engine's clock, which runs ten times fast here.
  fake_clocks::FastMonotonic fast(10);
  World world;
  world.on_server_request = [](World&, const Received&, int) {};
  Created created;
  const Descriptors fds = CreateCountingDescriptors(world, &created);
  EXPECT_EQ(created.result, -1);
  EXPECT_EQ(created.handle, nullptr);
  EXPECT_EQ(created.error, "xqos_get_qosconnd_iplist fail");
  EXPECT_EQ(created.status, XQOS_ERR_SERVER_SILENT);
  EXPECT_EQ(world.LogOf(0).size(), 3u);
  EXPECT_GE(created.engine_elapsed_ms, 5900.0);
  EXPECT_LT(created.engine_elapsed_ms, 7500.0);
  if (fd_census::Available()) {
    EXPECT_EQ(fds.after, fds.before);
  }
}

TEST(Discovery, UndecodableReplyEndsDiscoveryAtOnce) {
  World world;
  world.AddNode(Node("127.0.0.2"));
  world.on_server_request = [](World& w, const Received& request, int) {
    w.SendRaw(0, request, {0x75, 0x72, 0x00, 0x10, 0x00});
  };
  Created created;
  const Descriptors fds = CreateCountingDescriptors(world, &created);
  EXPECT_EQ(created.result, -1);
  EXPECT_EQ(created.error, "xqos_get_qosconnd_iplist fail");
  EXPECT_EQ(created.status, XQOS_ERR_SERVER_GARBLED);
  EXPECT_EQ(world.LogOf(0).size(), 1u);
  EXPECT_LT(created.elapsed_ms, 1500.0);
  if (fd_census::Available()) {
    EXPECT_EQ(fds.after, fds.before);
  }
}

TEST(Discovery, EmptyNodeListGivesAHandleWithoutNodes) {
  World world;
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  EXPECT_EQ(created.handle->node_count, 0);
  EXPECT_EQ(world.Log().size(), 1u);
  QOSRep report = {};
  const uint32_t seq = created.handle->seq;
  EXPECT_EQ(xqos_send_report(created.handle, &report), -1);
  EXPECT_EQ(created.handle->seq, seq);
}

TEST(Discovery, ServerOwnEntryIsFinishedUnqueriedAndCarriesTheGroup) {
  World world;
  const int node = world.AddNode(Node("127.0.0.2"));
  world.AddListEntry("127.0.0.1", world.ServerPort());
  world.server_group = 9;
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  ASSERT_EQ(created.handle->node_count, 2);
  const xqos_node_state& own_state = created.handle->node_states[1];
  const xqos_node_info& own = created.handle->node_infos[1];
  EXPECT_EQ(own_state.state, XQOS_NODE_FINISHED);
  EXPECT_NE(own_state.socket, -1);
  EXPECT_EQ(own.flags, static_cast<uint32_t>(QOS_RESFLAG_CONNDIP_LIST | QOS_RESFLAG_GAMESVR_LIST));
  EXPECT_EQ(own.details.GroupID, 9);
  EXPECT_STREQ(own.details.GameSvrList.Mask, "255.255.0.0");
  EXPECT_EQ(own.details.GameSvrList.GameSvrNum, 2);
  EXPECT_STREQ(own.details.GameSvrList.GameSvrIPList[1], "192.0.2.2");
  EXPECT_EQ(world.LogOf(0).size(), 1u);  // never queried
  EXPECT_EQ(world.LogOf(node).size(), 1u);
  // The own entry is usable for reports: it never timed out.
  EXPECT_TRUE(xqos_node_usable(&own));
}

TEST(Discovery, SameHostWrittenAnotherWayIsAnOrdinaryNode) {
  World world;
  world.AddListEntry("127.0.0.01", world.ServerPort());
  Created created;
  CreateInRun(world, &created);
  ASSERT_EQ(created.result, 0) << created.error;
  ASSERT_EQ(created.handle->node_count, 1);
  // It was queried: the server saw discovery and one node query from it.
  const auto server_log = world.LogOf(0);
  ASSERT_EQ(server_log.size(), 2u);
  EXPECT_EQ(server_log[1].pkg.Body.QOSGetReq.BusinessID, 55);
}

TEST(Discovery, NegativeGameServerCountCopiesNothing) {
  for (int32_t count : {-1, static_cast<int32_t>(-2147483647 - 1)}) {
    SCOPED_TRACE(count);
    World world;
    world.AddListEntry("127.0.0.1", world.ServerPort());
    world.server_game_svrs.GameSvrNum = count;
    Created created;
    CreateInRun(world, &created);
    ASSERT_EQ(created.result, 0) << created.error;
    ASSERT_EQ(created.handle->node_count, 1);
    const QosCSGameSvrList& list = created.handle->node_infos[0].details.GameSvrList;
    EXPECT_EQ(list.GameSvrNum, 0);
    EXPECT_STREQ(list.Mask, "255.255.0.0");
    EXPECT_EQ(list.GameSvrIPList[0][0], '\0');
  }
}

// A node whose endpoint cannot be opened fails the creation wherever it
// stands in the list; the release then closes exactly the sockets opened
// before it and never descriptor 0.
TEST(Discovery, NodeEndpointFailureAtEachPositionReleasesEverything) {
  for (int bad = 0; bad < 3; ++bad) {
    SCOPED_TRACE(bad);
    World world;
    for (int i = 0; i < 3; ++i) {
      if (i == bad) {
        world.AddListEntry("999.0.0.1", 5000);
      } else {
        world.AddListEntry("127.0.0." + std::to_string(2 + i), 5000);
      }
    }
    Created created;
    const Descriptors fds = CreateCountingDescriptors(world, &created);
    EXPECT_EQ(created.result, -1);
    EXPECT_EQ(created.error, "xqos_get_qosconnd_iplist fail");
    EXPECT_EQ(created.status, XQOS_ERR_NODE_ADDRESS);
    if (fd_census::Available()) {
      EXPECT_EQ(fds.after, fds.before);
    }
  }
}

TEST(Discovery, ErrorTextIsCutToTheBuffer) {
  for (int32_t size : {1, 2, 5, 29, 30, 31, 256}) {
    SCOPED_TRACE(size);
    char error[300];
    memset(error, 'x', sizeof(error));
    xqos_api_handle* const untouched = reinterpret_cast<xqos_api_handle*>(uintptr_t{0x1234});
    xqos_api_handle* handle = untouched;
    // An address the dotted conversion rejects: the server endpoint fails.
    EXPECT_EQ(xqos_create_api_handle(&handle, 1, "999.0.0.1", 1, error, size), -1);
    EXPECT_EQ(handle, untouched);
    const std::string full = "xqos_get_qosconnd_iplist fail";
    const size_t expected = std::min(full.size(), static_cast<size_t>(size - 1));
    EXPECT_EQ(std::string(error), full.substr(0, expected));
    EXPECT_EQ(error[size], 'x');  // nothing written past the buffer
  }
}

TEST(Discovery, UnreachableServerFailsWithoutCrashOrHang) {
  // Nothing listens on the port: on POSIX the ICMP port unreachable comes
  // back as an error outcome of the receive; the creation fails cleanly.
  const uint16_t port = loopback::UnusedPort("127.0.0.1");
  Created created;
  Create(&created, port);
  EXPECT_EQ(created.result, -1);
  EXPECT_EQ(created.error, "xqos_get_qosconnd_iplist fail");
#if !defined(_WIN32)
  EXPECT_LT(created.elapsed_ms, 1500.0);
  EXPECT_EQ(created.status, XQOS_ERR_SERVER_REFUSED);
#else
  // Wine does not always report the ICMP error; then the server is silent.
  EXPECT_TRUE(created.status == XQOS_ERR_SERVER_REFUSED || created.status == XQOS_ERR_SERVER_SILENT)
      << created.status;
#endif
}

TEST(Discovery, AServerAddressThatCannotBeOpenedIsSaidSo) {
  for (const char* server : {"999.0.0.1", "", "127.0.0.1.5"}) {
    SCOPED_TRACE(server);
    Created created;
    Create(&created, 9, 55, server);
    EXPECT_EQ(created.result, -1);
    EXPECT_EQ(created.error, "xqos_get_qosconnd_iplist fail");
    EXPECT_EQ(created.status, XQOS_ERR_SERVER_ADDRESS);
  }
}

}  // namespace
