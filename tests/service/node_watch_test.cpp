// The server's view of its nodes, fed answers at times the test gives, and
// the discovery reply built from it.
#include "qos-server/node_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "qos-server/server_handler.h"
#include "report/report_record.h"
#include "service_wire.h"

namespace {

using service_test::Decode;
using service_test::Encode;
using service_test::Query;
using service_test::ZeroPkg;

// Checks how a server keeps track of its relay nodes and what it tells clients and the metrics
// board about them. SetNodes gives the nodes and the query interval, SendQueries sends a query to
// the nodes, and TakeAnswer matches an answer by sender and Seq before Listed counts the node as
// live. Most tests pass the time in themselves, so expiry is exact and needs no waiting. The last
// one runs the real loop against a node on a thread and polls until the expected state appears.
// Sockets are bound to separate loopback addresses, so nodes differ by address as well as by port.
constexpr uint32_t kClient = 0x7F000001;

// A node's answer to the server's query with `seq`.
std::vector<uint8_t> Answer(uint32_t seq, uint16_t score) {
  auto pkg = ZeroPkg();
  pkg->Body.QOSGetRes.Score = score;
  // The flag marks the score as present, and the view of a node that sent this is expected to have
  // has_score set.
  pkg->Body.QOSGetRes.QosResFlag = QOS_RESFLAG_SCORE;
  return Encode(pkg.get(), QOS_GET_RES, seq);
}

struct ServerFixture {
  ServerFixture() : watch("127.0.0.1", &board) {
    std::string problem;
    // EXPECT and not ASSERT, because the fatal macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(watch.Open(&problem)) << problem;
    settings.group = 9;
    settings.game_servers = {"10.9.9.9"};
    settings.reply_per_source = {0, 1};
    // The middle entry has the address the watch was made with, so it counts as the server's own
    // and is listed without ever answering.
    settings.nodes = {{"127.0.0.2", 7001}, {"127.0.0.1", 7009}, {"127.0.0.3", 7001}};
    watch.SetNodes(settings.nodes, 1.0);
  }
  service::MetricsBoard board;
  qos_server::NodeWatch watch;
  qos_server::ServerSettings settings;
};

// Gives address:port, the same form as the node label on the board, in the order the watch lists
// them.
std::vector<std::string> Names(const std::vector<qos_server::NodeView>& listed) {
  std::vector<std::string> names;
  for (const auto& view : listed)
    names.push_back(view.node.address + ":" + std::to_string(view.node.port));
  return names;
}

TEST(NodeWatch, ListsANodeWhileItsLastAnswerIsYoungerThanThreeIntervals) {
  ServerFixture server;
  // Only the server's own entry before any answer.
  EXPECT_EQ(Names(server.watch.Listed(0)), (std::vector<std::string>{"127.0.0.1:7009"}));
  // Answers carry the Seq of the watch's last queries; catch them on the
  // nodes' own addresses.
  std::string problem;
  // Port 0 lets the kernel choose a free port. The real ports are known only after binding, so the
  // nodes are set a second time below.
  const int node_a = service::OpenUdpSocket("127.0.0.2", 0, false, &problem);
  const int node_b = service::OpenUdpSocket("127.0.0.3", 0, false, &problem);
  ASSERT_GE(node_a, 0);
  ASSERT_GE(node_b, 0);
  const uint16_t port_a = service::BoundPort(node_a);
  const uint16_t port_b = service::BoundPort(node_b);
  server.watch.SetNodes({{"127.0.0.2", port_a}, {"127.0.0.1", 7009}, {"127.0.0.3", port_b}}, 1.0);
  // Both sockets are already bound, so the queries wait in their receive buffers until seq_at
  // reads them.
  server.watch.SendQueries(10.0);
  // Reads one waiting query and returns its Seq, or 0 with a failed expectation if nothing could
  // be decoded.
  auto seq_at = [](int socket) {
    std::vector<uint8_t> bytes(service::kDatagramRoom);
    service::UdpPeer from;
    EXPECT_TRUE(service::WaitReadable(socket, 2000));
    const long got = service::ReceiveDatagram(socket, bytes.data(), bytes.size(), &from);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::unique_ptr<QOSCSPkg> query = Decode(bytes);
    EXPECT_TRUE(query);
    return query ? query->Head.Seq : 0;
  };
  const uint32_t seq_a = seq_at(node_a);
  const uint32_t seq_b = seq_at(node_b);
  std::vector<uint8_t> a = Answer(seq_a, 55);
  // A Seq that was not sent to this node. The answer comes from the right address and port but is
  // ignored, so node_b stays off the list.
  std::vector<uint8_t> stale = Answer(seq_b + 1000, 70);
  server.watch.TakeAnswer(a.data(), static_cast<int32_t>(a.size()), {0x7F000002, port_a}, 10.0);
  server.watch.TakeAnswer(stale.data(), static_cast<int32_t>(stale.size()), {0x7F000003, port_b},
                          10.0);
  // The same answer from another port is no node's.
  server.watch.TakeAnswer(a.data(), static_cast<int32_t>(a.size()), {0x7F000003, port_a}, 10.0);
  // The answer was taken at 10.0 and the interval is 1.0, so the node is live for 3 seconds: 12.9
  // is 2.9 after it and still in, 13.0 is exactly 3 and already out.
  std::vector<qos_server::NodeView> listed = server.watch.Listed(12.9);
  EXPECT_EQ(Names(listed),
            (std::vector<std::string>{"127.0.0.2:" + std::to_string(port_a), "127.0.0.1:7009"}));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].has_score);
  EXPECT_EQ(listed[0].score, 55);
  EXPECT_TRUE(listed[1].own);
  EXPECT_EQ(Names(server.watch.Listed(13.0)), (std::vector<std::string>{"127.0.0.1:7009"}));
  // Leaving the list does not reset the score gauge, which still shows the last answer.
  EXPECT_EQ(server.board.Value("qos_server_node_score",
                               {{"node", "127.0.0.2:" + std::to_string(port_a)}}),
            55);

  // The server's answer to a client lists exactly the live nodes.
  qos_server::ServerShared shared(server.settings, &server.watch, &server.board);
  qos_server::ServerHandler handler(&shared);
  // The handler goes by the real clock, so the answer given at the invented time 10.0 is no use to
  // it. The same bytes are accepted again because their Seq is still that of the latest query.
  server.watch.TakeAnswer(a.data(), static_cast<int32_t>(a.size()), {0x7F000002, port_a},
                          service::SteadySeconds());
  handler.BeginBatch();
  std::vector<uint8_t> query = Query(77, QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST);
  std::vector<uint8_t> reply(service::kDatagramRoom);
  const int32_t length =
      handler.Handle({query.data(), static_cast<int32_t>(query.size()), false, {kClient, 1}},
                     reply.data(), static_cast<int32_t>(reply.size()));
  reply.resize(length > 0 ? static_cast<size_t>(length) : 0);
  std::unique_ptr<QOSCSPkg> res = Decode(reply);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Head.Seq, 77u);
  // Just the two lists that were asked for. The score flag is not set, although the Score field
  // below is filled with 55, the only node score known.
  EXPECT_EQ(res->Body.QOSGetRes.QosResFlag, QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST);
  EXPECT_EQ(res->Body.QOSGetRes.GroupID, 9);
  EXPECT_EQ(res->Body.QOSGetRes.Score, 55);
  ASSERT_EQ(res->Body.QOSGetRes.ConndIPPortNum, 2u);
  // The entries keep the order of the settings, with the node first and the server's own entry
  // after it.
  EXPECT_STREQ(res->Body.QOSGetRes.ConndIPPortList[0].ConndIP, "127.0.0.2");
  EXPECT_EQ(res->Body.QOSGetRes.ConndIPPortList[0].ConndPort, port_a);
  EXPECT_STREQ(res->Body.QOSGetRes.ConndIPPortList[1].ConndIP, "127.0.0.1");
  EXPECT_STREQ(res->Body.QOSGetRes.GameSvrList.GameSvrIPList[0], "10.9.9.9");
  service::CloseUdpSocket(node_a);
  service::CloseUdpSocket(node_b);
}

TEST(NodeWatch, ANodeTakenOutOfTheSettingsLeavesTheScrapeWithAllItsSeries) {
  ServerFixture server;
  const service::MetricLabels a = {{"node", "127.0.0.2:7001"}};
  const service::MetricLabels b = {{"node", "127.0.0.3:7001"}};
  // Sets the gauge directly instead of going through an answer, so that there is a score which the
  // removal has to take away.
  server.board.Gauge("qos_server_node_score", "", a)->Set(40);
  // The up series exists at 0 from SetNodes on, before any answer.
  EXPECT_EQ(server.board.Value("qos_server_node_up", a), 0);
  server.watch.SetNodes({{"127.0.0.3", 7001}}, 1.0);
  for (const char* name : {"qos_server_node_up", "qos_server_node_score"}) {
    // -1 is what Value gives for a series that is gone, as opposed to 0 for one that exists at
    // zero.
    EXPECT_EQ(server.board.Value(name, a), -1) << name;
    EXPECT_EQ(server.board.Value(name, b), 0) << name;
  }
  std::string scraped;
  // Looks through the gauges of every family, so a series left behind under a name not checked
  // above would be found too.
  for (const service::MetricFamilyView& family : server.board.Snapshot()) {
    for (const service::GaugeSeries* series : family.gauges) {
      for (const auto& label : series->labels) scraped += family.name + " " + label.second + "\n";
    }
  }
  EXPECT_EQ(scraped.find("127.0.0.2:7001"), std::string::npos) << scraped;
  // Listed again, it comes back afresh: not up, no score of its last life.
  server.watch.SetNodes({{"127.0.0.2", 7001}, {"127.0.0.3", 7001}}, 1.0);
  EXPECT_EQ(server.board.Value("qos_server_node_up", a), 0);
  EXPECT_EQ(server.board.Value("qos_server_node_score", a), 0);
}

TEST(NodeWatch, CountsQueriesNotSentAndQueriesLeftWithoutAnAnswer) {
  ServerFixture server;
  std::string problem;
  const int node = service::OpenUdpSocket("127.0.0.2", 0, false, &problem);
  ASSERT_GE(node, 0) << problem;
  const uint16_t port = service::BoundPort(node);
  // The broadcast address is refused by the kernel (no SO_BROADCAST).
  server.watch.SetNodes({{"127.0.0.2", port}, {"255.255.255.255", 7001}}, 1.0);
  auto failed = [&server](const char* reason) {
    return server.board.Value("qos_server_node_queries_failed_total", {{"reason", reason}});
  };
  // Takes the oldest waiting query off the node's socket and hands the watch an answer with that
  // query's Seq. Two calls therefore answer two rounds in the order they were sent.
  auto answer_next_query = [&] {
    std::vector<uint8_t> bytes(service::kDatagramRoom);
    service::UdpPeer from;
    EXPECT_TRUE(service::WaitReadable(node, 2000));
    const long got = service::ReceiveDatagram(node, bytes.data(), bytes.size(), &from);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    std::unique_ptr<QOSCSPkg> query = Decode(bytes);
    ASSERT_TRUE(query);
    std::vector<uint8_t> a = Answer(query->Head.Seq, 50);
    server.watch.TakeAnswer(a.data(), static_cast<int32_t>(a.size()), {0x7F000002, port}, 1.0);
  };
  server.watch.SendQueries(0);
  EXPECT_EQ(failed("not_sent"), 1);
  EXPECT_EQ(failed("no_answer"), 0);
  server.watch.SendQueries(1);  // the first query to the node had no answer
  EXPECT_EQ(failed("not_sent"), 2);
  // A round is judged when the next one is sent. The refused broadcast query counts as not sent
  // and is not counted a second time as unanswered.
  EXPECT_EQ(failed("no_answer"), 1);
  // Both queries answered, the older first: the answer to the latest is
  // what counts.
  answer_next_query();
  answer_next_query();
  server.watch.SendQueries(2);
  // Still the 1 from the first round: the second round's query was answered before this third one
  // went out.
  EXPECT_EQ(failed("no_answer"), 1);
  // Three rounds with one query each to the real node. Queries the kernel refused are not counted
  // as sent.
  EXPECT_EQ(
      server.board.Value("qos_server_watch_datagrams_sent_total", {{"command", "qos_get_req"}}), 3);
  service::CloseUdpSocket(node);
}

// A relay node on its own loopback address that answers the watch's queries
// while `answering`, counting the queries it was sent.
struct FakeNode {
  FakeNode() {
    std::string problem;
    socket = service::OpenUdpSocket("127.0.0.2", 0, false, &problem);
    EXPECT_GE(socket, 0) << problem;
    port = service::BoundPort(socket);
    // Started last, since Serve uses the socket as soon as it runs.
    thread = std::thread([this] { Serve(); });
  }
  // The order matters: Serve has to see done and end before its socket is closed, and destroying a
  // thread that was not joined would terminate the program.
  ~FakeNode() {
    done.store(true);
    thread.join();
    service::CloseUdpSocket(socket);
  }
  void Serve() {
    std::vector<uint8_t> bytes(service::kDatagramRoom);
    while (!done.load()) {
      // The short wait bounds how long the destructor blocks: without traffic, done is looked at
      // about every 10 ms.
      if (!service::WaitReadable(socket, 10)) continue;
      service::UdpPeer from;
      const long got = service::ReceiveDatagram(socket, bytes.data(), bytes.size(), &from);
      if (got <= 0) continue;
      std::unique_ptr<QOSCSPkg> query =
          Decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + got));
      if (!query || query->Head.Cmd != QOS_GET_REQ) continue;
      // Counted before the answering check, so a silent node still shows that it is being queried.
      queries.fetch_add(1);
      if (!answering.load()) continue;
      const std::vector<uint8_t> answer = Answer(query->Head.Seq, 40);
      (void)service::SendDatagram(socket, answer.data(), answer.size(), from);
    }
  }

  int socket = -1;
  uint16_t port = 0;
  std::atomic<bool> answering{true};
  std::atomic<bool> done{false};
  std::atomic<int> queries{0};
  std::thread thread;
};

// Polls done every 5 ms and returns true as soon as it holds. The condition is tested before the
// deadline, so one that comes true during the last sleep still counts.
template <class Done>
bool WaitFor(Done done, double seconds) {
  const double until = service::SteadySeconds() + seconds;
  while (!done()) {
    if (service::SteadySeconds() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(NodeWatch, RunQueriesEveryIntervalListsTheNodesThatAnswerAndDropsThoseThatFallSilent) {
  service::MetricsBoard board;
  qos_server::NodeWatch watch("127.0.0.1", &board);
  std::string problem;
  ASSERT_TRUE(watch.Open(&problem)) << problem;
  FakeNode node;
  // With an interval of 0.05 s the node drops off the list 0.15 s after its last answer.
  watch.SetNodes({{"127.0.0.2", node.port}}, 0.05);
  service::StopSignal stop;
  // From here to the join only EXPECT is used. An ASSERT would leave the test with the thread
  // still running, and destroying it then ends the whole program.
  std::thread loop([&] { watch.Run(stop); });
  const service::MetricLabels label = {{"node", "127.0.0.2:" + std::to_string(node.port)}};

  // A query every interval, on the loop's timer, and the answers taken.
  EXPECT_TRUE(WaitFor([&] { return node.queries.load() >= 3; }, 20));
  // The server has no entry of its own in these settings, so a size of 1 can only be the fake
  // node. The 20 seconds are an upper bound for slow machines, not a wait.
  EXPECT_TRUE(WaitFor([&] { return watch.Listed(service::SteadySeconds()).size() == 1; }, 20));
  EXPECT_EQ(board.Value("qos_server_node_score", label), 40);

  // Silent, it leaves the list at its time: the timer marks it down with
  // nobody asking for the list.
  node.answering.store(false);
  EXPECT_TRUE(WaitFor([&] { return board.Value("qos_server_node_up", label) == 0; }, 20));
  EXPECT_TRUE(watch.Listed(service::SteadySeconds()).empty());
  // The count is taken after the node was marked down, so any increase comes from a query sent to
  // a node already off the list.
  const int queried = node.queries.load();
  EXPECT_TRUE(WaitFor([&] { return node.queries.load() > queried; }, 20))
      << "a silent node is still queried";

  // Run goes on until the signal is raised, so joining first would wait forever.
  stop.Raise();
  loop.join();
}

}  // namespace
