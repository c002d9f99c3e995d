// Faults on the wire, against probe handles created on loopback: broken,
// empty, oversized and flooding datagrams at waiting nodes, a node whose port
// is closed, node lists the engine cannot open, and discovery replies whose
// counts pass their capacity. Whatever arrives, creation ends, a node either
// takes a valid reply or times out, nothing else is sent, and nothing leaks.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../net/fd_census.h"
#include "os/os.h"
#include "wire_rig.h"

namespace {

using wire_rig::Creation;
using wire_rig::Datagram;
using wire_rig::FrozenClock;
using wire_rig::Peer;

constexpr uint32_t kConndip = QOS_RESFLAG_CONNDIP_LIST;

class WireFaults : public ::testing::Test {
 protected:
  void SetUp() override { os_sockets_start(); }
  void TearDown() override { os_sockets_stop(); }
};

// The reply a node answers its query with: score, one quality item and one
// game server, 71 bytes on the wire.
QOSCSPkg SeedReply() {
  QOSCSPkg pkg = wire_rig::Packet(QOS_GET_RES, 1);
  QOSGetRes& res = pkg.Body.QOSGetRes;
  res.Score = 60;
  res.QosNum = 1;
  res.QosList[0] = {1, 2, 3};
  res.GroupID = 9;
  res.QosResFlag = QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST;
  memcpy(res.GameSvrList.Mask, "255.0.0.0", 10);
  res.GameSvrList.GameSvrNum = 1;
  memcpy(res.GameSvrList.GameSvrIPList[0], "10.0.0.9", 9);
  return pkg;
}

// A valid reply told apart from anything derived from the seed.
QOSCSPkg Terminator() {
  QOSCSPkg pkg = wire_rig::Packet(QOS_GET_RES, 2);
  pkg.Body.QOSGetRes.Score = 99;
  pkg.Body.QOSGetRes.GroupID = 77;
  pkg.Body.QOSGetRes.QosResFlag = QOS_RESFLAG_SCORE;
  return pkg;
}

std::vector<unsigned char> Padded(std::vector<unsigned char> bytes, size_t length) {
  bytes.resize(length, 0xEE);
  return bytes;
}

std::vector<Peer*> Pointers(const std::vector<std::unique_ptr<Peer>>& peers, size_t from,
                            size_t count) {
  std::vector<Peer*> out;
  for (size_t i = from; i < from + count && i < peers.size(); ++i) out.push_back(peers[i].get());
  return out;
}

QOSCSPkg Discovery(const std::vector<Peer*>& nodes,
                   const std::vector<QOSConndIPPortList>& extra = {}) {
  QOSCSPkg pkg = wire_rig::Packet(QOS_GET_RES, 0);
  pkg.Body.QOSGetRes = wire_rig::NodeList(nodes, extra);
  return pkg;
}

// The node query a node receives: one QOS_GET_REQ asking for the game-server
// group with the handle's business code.
Datagram ExpectQuery(Peer& node) {
  Datagram query = node.Receive(5000);
  EXPECT_TRUE(query.arrived) << node.listed();
  QOSCSPkg request;
  if (query.arrived) {
    EXPECT_TRUE(wire_rig::Decode(query.bytes, &request));
    EXPECT_EQ(request.Head.Cmd, QOS_GET_REQ);
    EXPECT_EQ(request.Body.QOSGetReq.QosResFlag, QOS_RESFLAG_GAMESVR_LIST);
  }
  return query;
}

// What the node's record must hold after discovery and, when given, a reply
// taken: the group always, and each part the reply's flags name.
void ExpectNode(const xqos_api_handle* handle, int i, const QOSCSPkg* taken, bool timed_out) {
  SCOPED_TRACE("node " + std::to_string(i));
  const xqos_node_info& info = handle->node_infos[i];
  EXPECT_EQ(handle->node_states[i].state, XQOS_NODE_FINISHED);
  EXPECT_EQ(info.details.ConndIPPortNum, static_cast<uint32_t>(handle->node_count));
  EXPECT_STREQ(info.details.ConndIPPortList[i].ConndIP, info.address);
  uint32_t flags = kConndip | (timed_out ? XQOS_NODE_TIMEDOUT : 0u);
  if (taken == nullptr) {
    EXPECT_EQ(info.flags, flags);
    EXPECT_EQ(info.details.GroupID, 3);
    EXPECT_EQ(info.details.Score, 0);
    EXPECT_EQ(info.details.QosNum, 0);
    EXPECT_EQ(info.details.GameSvrList.GameSvrNum, 0);
    return;
  }
  const QOSGetRes& res = taken->Body.QOSGetRes;
  flags |= res.QosResFlag & (QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST);
  EXPECT_EQ(info.flags, flags);
  EXPECT_EQ(info.details.GroupID, res.GroupID);
  EXPECT_EQ(info.details.Score, (res.QosResFlag & QOS_RESFLAG_SCORE) ? res.Score : 0);
  if (res.QosResFlag & QOS_RESFLAG_QOSLIST) {
    ASSERT_EQ(info.details.QosNum, res.QosNum);
    for (int q = 0; q < res.QosNum; ++q) {
      EXPECT_EQ(info.details.QosList[q].QosID, res.QosList[q].QosID);
      EXPECT_EQ(info.details.QosList[q].QosVal, res.QosList[q].QosVal);
      EXPECT_EQ(info.details.QosList[q].DurationTime, res.QosList[q].DurationTime);
    }
  } else {
    EXPECT_EQ(info.details.QosNum, 0);
  }
  const QosCSGameSvrList& got = info.details.GameSvrList;
  if (res.QosResFlag & QOS_RESFLAG_GAMESVR_LIST) {
    const int32_t held = res.GameSvrList.GameSvrNum < 0 ? 0 : res.GameSvrList.GameSvrNum;
    EXPECT_EQ(strncmp(got.Mask, res.GameSvrList.Mask, sizeof got.Mask), 0);
    ASSERT_EQ(got.GameSvrNum, held);
    for (int g = 0; g < held; ++g) {
      EXPECT_EQ(strncmp(got.GameSvrIPList[g], res.GameSvrList.GameSvrIPList[g], 32), 0);
    }
  } else {
    EXPECT_EQ(got.GameSvrNum, 0);
  }
}

// Lets a creation run to its end, moving the clock past the node deadline
// first when asked. Fails when it has not ended within ten seconds of real
// time (its clock is then moved on much further, so it still ends).
void Finish(Creation& creation, FrozenClock* clock, bool pass_deadline = true) {
  if (pass_deadline) clock->AdvanceMs(3500);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!creation.done() && std::chrono::steady_clock::now() < limit) os_sleep_ms(2);
  if (!creation.done()) {
    ADD_FAILURE() << "creation still running after 10 s";
    clock->AdvanceMs(1000000000ull);
  }
  creation.Join();
}

// The engine has gone round its loop a few times since now: enough for every
// datagram already queued on its sockets to have been read.
void LetTheEngineCycle(const FrozenClock& clock) {
  const int start = clock.reads();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (clock.reads() < start + 8 && std::chrono::steady_clock::now() < limit) os_sleep_ms(1);
}

TEST_F(WireFaults, EveryPrefixAndEveryBitFlipOfANodeReplyIsTakenWhenValidOrDropped) {
  const std::vector<unsigned char> seed = wire_rig::Encode(SeedReply());
  ASSERT_EQ(seed.size(), 71u);
  const std::vector<unsigned char> terminator = wire_rig::Encode(Terminator());
  std::vector<std::vector<unsigned char>> mutations;
  for (size_t length = 0; length < seed.size(); ++length) {
    mutations.emplace_back(seed.begin(), seed.begin() + static_cast<long>(length));
  }
  for (size_t bit = 0; bit < seed.size() * 8; ++bit) {
    std::vector<unsigned char> flipped = seed;
    flipped[bit / 8] = static_cast<unsigned char>(flipped[bit / 8] ^ (1u << (bit % 8)));
    mutations.push_back(flipped);
  }
  mutations.push_back(seed);

  // Four handles at once, 32 nodes each. Every node gets one mutation and
  // then the terminator: a dropped mutation leaves the node waiting, so it
  // takes the terminator; a valid one finishes it and the terminator is read
  // and dropped. The clock never moves, so no node can time out instead.
  FrozenClock clock;
  constexpr int kHandles = 4;
  constexpr int kNodes = QOS_CS_MAX_CONNDIP;
  std::vector<std::unique_ptr<Peer>> servers;
  std::vector<std::unique_ptr<Peer>> nodes;
  for (int h = 0; h < kHandles; ++h) servers.push_back(std::make_unique<Peer>("127.0.0.1"));
  for (int n = 0; n < kHandles * kNodes; ++n) nodes.push_back(wire_rig::MakeNode(n));
  for (const auto& peer : nodes) ASSERT_TRUE(peer->ok());

  int valid = 0;
  for (size_t first = 0; first < mutations.size(); first += kHandles * kNodes) {
    std::vector<std::unique_ptr<Creation>> creations;
    for (int h = 0; h < kHandles; ++h) {
      creations.push_back(std::make_unique<Creation>(servers[h]->port(), &clock));
    }
    for (int h = 0; h < kHandles; ++h) {
      ASSERT_TRUE(
          wire_rig::ServeDiscovery(
              *servers[h], Discovery(Pointers(nodes, static_cast<size_t>(h) * kNodes, kNodes)))
              .arrived);
    }
    std::vector<const std::vector<unsigned char>*> sent(nodes.size(), nullptr);
    for (size_t n = 0; n < nodes.size(); ++n) {
      const Datagram query = ExpectQuery(*nodes[n]);
      if (first + n < mutations.size()) {
        sent[n] = &mutations[first + n];
        EXPECT_TRUE(nodes[n]->SendTo(query, *sent[n]));
      }
      EXPECT_TRUE(nodes[n]->SendTo(query, terminator));
    }
    for (int h = 0; h < kHandles; ++h) {
      Finish(*creations[h], &clock, false);
      ASSERT_EQ(creations[h]->Join(), 0) << creations[h]->error();
      const xqos_api_handle* handle = creations[h]->handle();
      ASSERT_EQ(handle->node_count, kNodes);
      for (int i = 0; i < kNodes; ++i) {
        const size_t n = static_cast<size_t>(h) * kNodes + static_cast<size_t>(i);
        SCOPED_TRACE(sent[n] != nullptr ? "mutation " + std::to_string(first + n) : "terminator");
        QOSCSPkg decoded;
        const bool takes = sent[n] != nullptr && wire_rig::Decode(*sent[n], &decoded) &&
                           decoded.Head.Cmd == QOS_GET_RES;
        if (takes) {
          ++valid;
        } else {
          wire_rig::Decode(terminator, &decoded);
        }
        ExpectNode(handle, i, &decoded, false);
      }
    }
  }
  // Nothing but the one query per round reached any node, and nothing more
  // the server.
  for (const auto& peer : nodes) EXPECT_TRUE(peer->Drain(1).empty());
  for (const auto& server : servers) EXPECT_TRUE(server->Drain(1).empty());
  // The seed itself and the flips of bytes the decoder does not judge
  // (values, Seq, Magic) are valid: the sweep exercised both paths.
  EXPECT_GT(valid, 100);
  EXPECT_LT(valid, static_cast<int>(mutations.size()));
}

TEST_F(WireFaults, NodesSentOnlyTruncatedOrEmptyRepliesTimeOut) {
  const std::vector<unsigned char> seed = wire_rig::Encode(SeedReply());
  FrozenClock clock;
  Peer server("127.0.0.1");
  std::vector<std::unique_ptr<Peer>> nodes;
  for (int n = 0; n < QOS_CS_MAX_CONNDIP; ++n) nodes.push_back(wire_rig::MakeNode(n));
  Creation creation(server.port(), &clock);
  ASSERT_TRUE(
      wire_rig::ServeDiscovery(server, Discovery(Pointers(nodes, 0, nodes.size()))).arrived);
  for (size_t n = 0; n < nodes.size(); ++n) {
    const Datagram query = ExpectQuery(*nodes[n]);
    // Node n gets the prefixes n, n + 32 and n + 64 of the seed (0: empty).
    for (size_t length = n; length < seed.size(); length += nodes.size()) {
      EXPECT_TRUE(nodes[n]->SendTo(
          query,
          std::vector<unsigned char>(seed.begin(), seed.begin() + static_cast<long>(length))));
    }
  }
  LetTheEngineCycle(clock);
  Finish(creation, &clock);
  ASSERT_EQ(creation.Join(), 0) << creation.error();
  for (int i = 0; i < creation.handle()->node_count; ++i)
    ExpectNode(creation.handle(), i, nullptr, true);
}

TEST_F(WireFaults, OversizedDatagramsAreDroppedUnreadAndEmptyOnesIgnored) {
  const std::vector<unsigned char> seed = wire_rig::Encode(SeedReply());
  const std::vector<unsigned char> terminator = wire_rig::Encode(Terminator());
  FrozenClock clock;
  Peer server("127.0.0.1");
  std::vector<std::unique_ptr<Peer>> nodes;
  for (int n = 0; n < 5; ++n) nodes.push_back(wire_rig::MakeNode(n));
  // Discovery: the first answer is a valid node list padded past one packet,
  // listing only the first node; it must be dropped, not cut and read, so
  // the second attempt's answer (every node) builds the table.
  Creation creation(server.port(), &clock);
  QOSCSPkg short_list = Discovery(Pointers(nodes, 0, 1));
  const Datagram first = server.Receive(5000);
  ASSERT_TRUE(first.arrived);
  QOSCSPkg request;
  ASSERT_TRUE(wire_rig::Decode(first.bytes, &request));
  short_list.Head.Seq = request.Head.Seq;
  EXPECT_TRUE(server.SendTo(first, Padded(wire_rig::Encode(short_list), sizeof(QOSCSPkg) + 1)));
  ASSERT_TRUE(
      wire_rig::ServeDiscovery(server, Discovery(Pointers(nodes, 0, nodes.size()))).arrived);

  struct Case {
    std::vector<std::vector<unsigned char>> sent;
    const std::vector<unsigned char>* taken;  // null: the node times out
  };
  const Case cases[] = {
      // One byte past the engine's buffer: dropped, although its first 20152
      // bytes hold a valid reply; the terminator after it is taken.
      {{Padded(seed, sizeof(QOSCSPkg) + 1), terminator}, &terminator},
      {{Padded(seed, 40000), terminator}, &terminator},
      // Exactly one packet long: the bytes after the body are ignored.
      {{Padded(seed, sizeof(QOSCSPkg))}, &seed},
      // An empty datagram is no reply; the next one is taken.
      {{{}, seed}, &seed},
      {{Padded(seed, sizeof(QOSCSPkg) + 1), {}}, nullptr},
  };
  for (size_t n = 0; n < nodes.size(); ++n) {
    const Datagram query = ExpectQuery(*nodes[n]);
    for (const auto& bytes : cases[n].sent) EXPECT_TRUE(nodes[n]->SendTo(query, bytes));
  }
  LetTheEngineCycle(clock);
  Finish(creation, &clock);
  ASSERT_EQ(creation.Join(), 0) << creation.error();
  ASSERT_EQ(creation.handle()->node_count, 5);
  for (size_t n = 0; n < nodes.size(); ++n) {
    QOSCSPkg expected;
    if (cases[n].taken != nullptr) {
      ASSERT_TRUE(wire_rig::Decode(*cases[n].taken, &expected));
    }
    ExpectNode(creation.handle(), static_cast<int>(n), cases[n].taken ? &expected : nullptr,
               cases[n].taken == nullptr);
  }
  EXPECT_TRUE(server.Drain(5).empty());
}

TEST_F(WireFaults, ClosedNodePortTimesOutBesideHealthyNodesWithoutSpinning) {
  const std::vector<unsigned char> seed = wire_rig::Encode(SeedReply());
  FrozenClock clock;
  Peer server("127.0.0.1");
  auto first = wire_rig::MakeNode(0);
  auto closed = wire_rig::MakeNode(1);
  auto last = wire_rig::MakeNode(2);
  std::vector<Peer*> listed = {first.get(), closed.get(), last.get()};
  QOSCSPkg list = Discovery(listed);
  // Nothing is bound to the closed node's port once its socket is gone: the
  // query draws an ICMP port unreachable on loopback.
  closed.reset();
  Creation creation(server.port(), &clock);
  ASSERT_TRUE(wire_rig::ServeDiscovery(server, list).arrived);
  for (Peer* node : {first.get(), last.get()}) EXPECT_TRUE(node->SendTo(ExpectQuery(*node), seed));
  LetTheEngineCycle(clock);
  // With the deadline frozen the loop waits 10 ms per cycle; an error that
  // kept the closed node's socket readable would spin it instead.
  const int reads = clock.reads();
  os_sleep_ms(200);
  EXPECT_LT(clock.reads() - reads, 200);
  Finish(creation, &clock);
  ASSERT_EQ(creation.Join(), 0) << creation.error();
  QOSCSPkg expected;
  ASSERT_TRUE(wire_rig::Decode(seed, &expected));
  ExpectNode(creation.handle(), 0, &expected, false);
  ExpectNode(creation.handle(), 1, nullptr, true);
  ExpectNode(creation.handle(), 2, &expected, false);
  EXPECT_TRUE(first->Drain(5).empty());
  EXPECT_TRUE(last->Drain(5).empty());
}

TEST_F(WireFaults, GarbageFloodAtAWaitingHandleEndsInBoundedTimeAndIsNeverAnswered) {
  const std::vector<unsigned char> seed = wire_rig::Encode(SeedReply());
  FrozenClock clock;
  Peer server("127.0.0.1");
  auto flooded = wire_rig::MakeNode(0);
  auto healthy = wire_rig::MakeNode(1);
  Creation creation(server.port(), &clock);
  ASSERT_TRUE(wire_rig::ServeDiscovery(server, Discovery({flooded.get(), healthy.get()})).arrived);
  const Datagram flood_to = ExpectQuery(*flooded);
  const Datagram healthy_query = ExpectQuery(*healthy);

  // Datagrams of every kind the engine must drop: random bytes of random
  // lengths, empty ones, cut and oversized replies. Bounded in count and time.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + std::chrono::seconds(8);
  bool advanced = false;
  bool answered = false;
  int sent = 0;
  std::chrono::steady_clock::time_point advanced_at;
  while (!creation.done() && std::chrono::steady_clock::now() < limit && sent < 400000) {
    std::vector<unsigned char> garbage;
    switch (next() % 4) {
      case 0:
        garbage.assign(seed.begin(), seed.begin() + static_cast<long>(next() % seed.size()));
        break;
      case 1:
        garbage = Padded(seed, sizeof(QOSCSPkg) + 1 + next() % 100);
        break;
      default:
        garbage.resize(next() % 300);
        for (unsigned char& byte : garbage) byte = static_cast<unsigned char>(next());
    }
    flooded->SendTo(flood_to, garbage);
    ++sent;
    if (sent == 2000) {
      // The healthy node's reply arrives in the middle of the flood.
      EXPECT_TRUE(healthy->SendTo(healthy_query, seed));
      answered = true;
    }
    if (answered && !advanced && sent == 4000) {
      LetTheEngineCycle(clock);
      clock.AdvanceMs(3500);
      advanced = true;
      advanced_at = std::chrono::steady_clock::now();
    }
  }
  ASSERT_TRUE(advanced);
  ASSERT_TRUE(creation.done()) << "creation did not end under the flood (" << sent << " sent)";
  const double after_deadline_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - advanced_at)
          .count();
  EXPECT_LT(after_deadline_ms, 3000.0);
  ASSERT_EQ(creation.Join(), 0) << creation.error();
  QOSCSPkg expected;
  ASSERT_TRUE(wire_rig::Decode(seed, &expected));
  ExpectNode(creation.handle(), 0, nullptr, true);
  ExpectNode(creation.handle(), 1, &expected, false);
  // Not one datagram went back to the flood's sender or anyone else.
  EXPECT_TRUE(flooded->Drain(5).empty());
  EXPECT_TRUE(healthy->Drain(5).empty());
  EXPECT_TRUE(server.Drain(5).empty());
}

TEST_F(WireFaults, FullNodeListWithEntriesThatCannotBeOpenedFailsCleanly) {
  // Texts the endpoint parse rejects without asking a resolver.
  const struct {
    int position;
    const char* address;
  } cases[] = {
      {0, ""}, {13, "999.0.0.1"}, {31, "1.2.3.4.5"}, {31, "4294967296"}, {20, "1..2"},
  };
  std::vector<std::unique_ptr<Peer>> nodes;
  for (int n = 0; n < QOS_CS_MAX_CONNDIP; ++n) nodes.push_back(wire_rig::MakeNode(n));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " at " + std::to_string(c.position));
    Peer server("127.0.0.1");
    QOSCSPkg list = Discovery(Pointers(nodes, 0, nodes.size()));
    list.Body.QOSGetRes.ConndIPPortList[c.position] = wire_rig::Entry(c.address, 9000);
    const std::set<int> before = fd_census::Take();
    {
      Creation creation(server.port());
      ASSERT_TRUE(wire_rig::ServeDiscovery(server, list).arrived);
      EXPECT_EQ(creation.Join(), -1);
      EXPECT_EQ(creation.error(), "xqos_get_qosconnd_iplist fail");
      EXPECT_EQ(creation.handle(), nullptr);
    }
    if (fd_census::Available()) {
      EXPECT_EQ(fd_census::Take(), before);
    }
    // No node was queried: the table was never finished.
    for (const auto& node : nodes) EXPECT_TRUE(node->Drain(1).empty());
    EXPECT_TRUE(server.Drain(1).empty());
  }
}

TEST_F(WireFaults, DiscoveryReplyWithACountPastItsCapacityEndsDiscoveryAtOnce) {
  std::vector<std::unique_ptr<Peer>> nodes;
  for (int n = 0; n < QOS_CS_MAX_CONNDIP; ++n) nodes.push_back(wire_rig::MakeNode(n));
  // The full list encodes with 32 entries; its ConndIPPortNum stands at byte
  // 24 (after the head and the four 16-bit fields, no quality items), and
  // GameSvrNum is the last field (no game servers listed).
  const std::vector<unsigned char> full =
      wire_rig::Encode(Discovery(Pointers(nodes, 0, nodes.size())));
  ASSERT_FALSE(full.empty());
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  const Case cases[] = {
      {"ConndIPPortNum 33", 24, 33},
      {"ConndIPPortNum 2^31 - 1", 24, 0x7FFFFFFFu},
      {"ConndIPPortNum 2^32 - 1", 24, 0xFFFFFFFFu},
      {"GameSvrNum 65", full.size() - 4, 65},
      {"GameSvrNum 2^31 - 1", full.size() - 4, 0x7FFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer server("127.0.0.1");
    const std::set<int> before = fd_census::Take();
    {
      Creation creation(server.port());
      const Datagram request = server.Receive(5000);
      ASSERT_TRUE(request.arrived);
      QOSCSPkg decoded;
      ASSERT_TRUE(wire_rig::Decode(request.bytes, &decoded));
      std::vector<unsigned char> reply = full;
      const uint32_t seq = decoded.Head.Seq;
      const unsigned char seq_bytes[4] = {
          static_cast<unsigned char>(seq >> 24), static_cast<unsigned char>(seq >> 16),
          static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq)};
      memcpy(&reply[12], seq_bytes, 4);
      const unsigned char count[4] = {
          static_cast<unsigned char>(c.value >> 24), static_cast<unsigned char>(c.value >> 16),
          static_cast<unsigned char>(c.value >> 8), static_cast<unsigned char>(c.value)};
      memcpy(&reply[c.offset], count, 4);
      QOSCSPkg check;
      ASSERT_FALSE(wire_rig::Decode(reply, &check));
      EXPECT_TRUE(server.SendTo(request, reply));
      EXPECT_EQ(creation.Join(), -1);
      EXPECT_EQ(creation.error(), "xqos_get_qosconnd_iplist fail");
      // At once: no second attempt, so well within one 2 s wait.
      EXPECT_LT(creation.elapsed_ms(), 1500.0);
    }
    EXPECT_TRUE(server.Drain(1).empty());
    if (fd_census::Available()) {
      EXPECT_EQ(fd_census::Take(), before);
    }
    for (const auto& node : nodes) EXPECT_TRUE(node->Drain(1).empty());
  }
}

}  // namespace
