// A relay node's handler, fed datagrams made through the codec, with the
// replies decoded back.
#include "qos-node/node_handler.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "report/report_writer.h"
#include "service_wire.h"

namespace {

using service::Datagram;
using service::UdpPeer;
using service_test::Decode;
using service_test::Encode;
using service_test::Query;
using service_test::ZeroPkg;

// Drives a relay node's handler with encoded datagrams and checks the reply bytes, the report
// queue and the counters on the board. Send puts one datagram through BeginBatch, Handle and
// EndBatch. A query gives bytes for Decode, while a report gives none and shows up in the queue's
// depth or in a drop counter. State carries over from one Send to the next, so spent rate tokens,
// remembered duplicates and queued records build up within a test, and a new NodeFixture starts
// afresh. The writer is not started, so a queued record stays until the test pops it.
constexpr uint32_t kClient = 0x7F000001;

// A store that takes everything; the handler tests never start the writer.
class NullStore : public service::ReportStore {
 public:
  service::StoreResult Open() override { return {}; }
  service::StoreResult WriteBatch(const service::ReportBatch&) override { return {}; }
  service::StoreResult Flush() override { return {}; }
  void Close() override {}
};

struct NodeFixture {
  // queue_bound goes both to the queue and to NodeShared, so the two work from one figure. A test
  // passes a short duplicate window when it has to wait the window out.
  explicit NodeFixture(const qos_node::ReplySettings& reply, size_t queue_bound = 100,
                       double duplicate_window_s = service::DuplicateFilter::kWindowSeconds,
                       int64_t run_id = 0)
      : queue(queue_bound, 1 << 24),
        writer(&queue, &store, service::WriterSettings(), &board, "qos_node"),
        shared(reply, &queue, &writer, &board, queue_bound, duplicate_window_s, run_id),
        handler(&shared) {}

  // The reply to one datagram, empty for none.
  std::vector<uint8_t> Send(const std::vector<uint8_t>& bytes, UdpPeer from = {kClient, 4000}) {
    // Each datagram is a batch of its own here, so settings swapped into shared.reply hold from
    // the next Send on.
    handler.BeginBatch();
    std::vector<uint8_t> reply(service::kDatagramRoom);
    // The datagram only points at the caller's bytes, which therefore have to live until Handle
    // has returned.
    Datagram datagram{bytes.data(), static_cast<int32_t>(bytes.size()), false, from};
    const int32_t length =
        handler.Handle(datagram, reply.data(), static_cast<int32_t>(reply.size()));
    handler.EndBatch();
    // Handle returns the reply's length. Zero or less means no reply and comes out as an empty
    // vector, not as a buffer full of zeros.
    reply.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return reply;
  }
  // A series the board does not hold reads as -1, so an expected 0 also shows that the series
  // exists.
  double Count(const std::string& name, const service::MetricLabels& labels) {
    return board.Value(name, labels);
  }

  // The order of these members matters: they are built from the top down and destroyed from the
  // bottom up. The writer and NodeShared keep working with pointers to the members above them, so
  // moving the board, store or queue below would hand out pointers to objects not yet built.
  service::MetricsBoard board;
  NullStore store;
  service::ReportQueue queue;
  service::ReportWriter writer;
  qos_node::NodeShared shared;
  qos_node::NodeHandler handler;
};

// Settings that keep the limits named here out of the way: a rate of 0 means unlimited, whatever
// the burst beside it. A test that is about a limit replaces just the one it needs.
qos_node::ReplySettings Reply() {
  qos_node::ReplySettings reply;
  reply.group = 4;
  reply.score = 61;
  reply.qos = {{1, 30, 60}, {2, -7, 5}};
  reply.mask = "255.255.255.0";
  reply.game_servers = {"10.0.0.1", "10.0.0.2"};
  reply.reply_per_source = {0, 1};
  reply.reports_per_source = {0, 1};
  reply.reports_total = {0, 1};
  return reply;
}

TEST(NodeHandler, AnswersAQueryWithItsDetailsAndTheQuerysSeq) {
  NodeFixture node(Reply());
  // The Seq is the highest 32-bit value, so a signed or narrower step between query and reply
  // would show. Only the game server list is asked for.
  std::unique_ptr<QOSCSPkg> reply = Decode(node.Send(Query(0xFFFFFFFFu, QOS_RESFLAG_GAMESVR_LIST)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Head.Cmd, QOS_GET_RES);
  EXPECT_EQ(reply->Head.Seq, 0xFFFFFFFFu);
  EXPECT_EQ(reply->Head.Magic, QOS_CS_MAGIC);
  const QOSGetRes& res = reply->Body.QOSGetRes;
  // Score and QoS list come without being asked for, so the reply's flags are more than the
  // query's. The ConndIP list is not among them and its count stays 0.
  EXPECT_EQ(res.QosResFlag, QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST);
  EXPECT_EQ(res.Score, 61);
  EXPECT_EQ(res.GroupID, 4);
  ASSERT_EQ(res.QosNum, 2);
  EXPECT_EQ(res.QosList[1].QosVal, -7);
  EXPECT_EQ(res.ConndIPPortNum, 0u);
  EXPECT_STREQ(res.GameSvrList.Mask, "255.255.255.0");
  ASSERT_EQ(res.GameSvrList.GameSvrNum, 2);
  EXPECT_STREQ(res.GameSvrList.GameSvrIPList[1], "10.0.0.2");
  EXPECT_EQ(node.Count("qos_node_datagrams_received_total", {{"command", "qos_get_req"}}), 1);
}

TEST(NodeHandler, TheLoadScoreFallsAsTheQueueFills) {
  qos_node::ReplySettings reply = Reply();
  reply.score_from_load = true;
  NodeFixture node(reply, 4);
  // No reply gives -1, which none of the expected scores can match.
  auto score = [&node] {
    std::unique_ptr<QOSCSPkg> res = Decode(node.Send(Query(1, 0)));
    return res ? static_cast<int>(res->Body.QOSGetRes.Score) : -1;
  };
  EXPECT_EQ(score(), 100);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(node.queue.Push(service::ReportRecord()));
  // The score is the free share of the queue in percent: 3 of 4 places taken leaves 25, and 4 of 4
  // leaves 0.
  EXPECT_EQ(score(), 25);
  ASSERT_TRUE(node.queue.Push(service::ReportRecord()));
  EXPECT_EQ(score(), 0);
}

TEST(NodeHandler, LeavesWhatIsNotAWellFormedQueryUnanswered) {
  NodeFixture node(Reply());
  // Encodes a changed zero package under Seq 9. The change is passed as a plain function pointer,
  // so only lambdas without captures fit.
  auto with = [](void (*change)(QOSCSPkg*), uint16_t cmd = QOS_GET_REQ) {
    auto pkg = ZeroPkg();
    change(pkg.get());
    std::vector<uint8_t> bytes = Encode(pkg.get(), cmd, 9);
    return bytes;
  };
  std::vector<uint8_t> longer = Query(9, 0);
  // The extra byte lies behind a complete package, so decoding succeeds and the length check
  // refuses it. That is why this case counts as malformed and not as a decode failure.
  longer.push_back(0);
  std::vector<uint8_t> bad_magic = Query(9, 0);
  bad_magic[0] = 0;
  std::vector<uint8_t> old_version = Query(9, 0);
  old_version[11] = 9;  // ProtoVer 9
  std::vector<uint8_t> truncated = Query(9, 0);
  truncated.resize(20);
  std::vector<uint8_t> short_head = Query(9, 0);
  // Starting the body too far in leaves too few bytes for it, so the decoder runs out of input and
  // gives the same code as for the truncated datagram.
  short_head[3] = 20;  // HeadLen 20: the body is read from byte 20
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* counter;
    service::MetricLabels labels;
  } cases[] = {
      {"trailing byte", longer, "qos_node_requests_unanswered_total", {{"reason", "malformed"}}},
      {"wrong magic", bad_magic, "qos_node_requests_unanswered_total", {{"reason", "malformed"}}},
      {"ProtoVer 9",
       old_version,
       "qos_node_decode_failures_total",
       {{"code", "schema_err_version"}}},
      {"HeadLen 20",
       short_head,
       "qos_node_decode_failures_total",
       {{"code", "schema_err_net_space"}}},
      {"truncated",
       truncated,
       "qos_node_decode_failures_total",
       {{"code", "schema_err_net_space"}}},
      {"a reply",
       with([](QOSCSPkg*) {}, QOS_GET_RES),
       "qos_node_datagrams_received_total",
       {{"command", "qos_get_res"}}},
      {"speed data",
       with([](QOSCSPkg* p) { p->Body.QOSGetReq.SpdFlag = 1; }),
       "qos_node_datagrams_received_total",
       {{"command", "qos_get_req"}}},
  };
  for (const auto& c : cases) {
    // The cases share one fixture and some share a counter, so each is measured as a step of one
    // from its own starting value.
    const double before = node.Count(c.counter, c.labels);
    // For the speed data case only the received counter is checked, so an answer to it does not
    // fail here.
    EXPECT_TRUE(node.Send(c.bytes).empty() || std::string(c.what) == "speed data") << c.what;
    EXPECT_EQ(node.Count(c.counter, c.labels), before + 1) << c.what;
  }
  EXPECT_EQ(node.Count("qos_node_datagrams_sent_total", {{"command", "qos_get_res"}}), 0);
}

TEST(NodeHandler, DropsAReportWithAWrongMagicAsSuchNotAsAnUnansweredRequest) {
  NodeFixture node(Reply());
  auto pkg = ZeroPkg();
  std::vector<uint8_t> bytes = Encode(pkg.get(), QOS_REP, 5);
  bytes[0] ^= 0xFF;  // the magic's first byte; the rest decodes as before
  EXPECT_TRUE(node.Send(bytes).empty());
  EXPECT_EQ(node.queue.depth(), 0u);
  // The command is still readable, so the datagram counts as a received report before the magic
  // gets it dropped. A query with a wrong magic goes to the malformed counter instead, which has
  // to stay at 0 here.
  EXPECT_EQ(node.Count("qos_node_datagrams_received_total", {{"command", "qos_rep"}}), 1);
  EXPECT_EQ(node.Count("qos_node_reports_dropped_total", {{"reason", "bad_magic"}}), 1);
  EXPECT_EQ(node.Count("qos_node_requests_unanswered_total", {{"reason", "malformed"}}), 0);
}

TEST(NodeHandler, NeverAnswersBroadcastOrMulticastSources) {
  NodeFixture node(Reply());
  // The limited broadcast address, two multicast addresses (their top four bits are 1110) and the
  // zero address. All four are counted under the one reason broadcast_source.
  for (uint32_t source : {0xFFFFFFFFu, 0xE0000001u, 0xEFFFFFFAu, 0u}) {
    EXPECT_TRUE(node.Send(Query(1, 0), {source, 4000}).empty()) << source;
  }
  EXPECT_EQ(node.Count("qos_node_requests_unanswered_total", {{"reason", "broadcast_source"}}), 4);
  // An ordinary unicast source on the same port still gets its reply, so it is the address that
  // decides.
  EXPECT_FALSE(node.Send(Query(1, 0), {0xC0A80001u, 4000}).empty());
}

TEST(NodeHandler, RepliesStopAtTheSourcesBurstWhileOthersAreAnswered) {
  qos_node::ReplySettings reply = Reply();
  // At 0.001 tokens a second a new token takes 1000 seconds, so the counts below depend on the
  // bursts alone, however slowly the test runs.
  reply.reply_per_source = {0.001, 3};
  reply.reply_total = {0.001, 5};
  NodeFixture node(reply);
  int first = 0;
  for (int i = 0; i < 10; ++i)
    first += node.Send(Query(1, 0), {kClient, static_cast<uint16_t>(4000 + i)}).empty() ? 0 : 1;
  EXPECT_EQ(first, 3);  // every port of one address shares its bucket
  int second = 0;
  for (int i = 0; i < 10; ++i)
    second += node.Send(Query(1, 0), {kClient + 1, 4000}).empty() ? 0 : 1;
  EXPECT_EQ(second, 2);  // the total bound holds 5
  // The source's own bucket is asked first, so a flood spends no more of
  // the total than its burst.
  EXPECT_EQ(node.Count("qos_node_requests_unanswered_total", {{"reason", "source_limit"}}), 14);
  // The first source gets 3 replies and 7 refusals from its own bucket. The second passes its own
  // bucket 3 times, but the total has 2 left, so its third query is the one total_limit. Its other
  // 7 find its own bucket empty, which makes 14.
  EXPECT_EQ(node.Count("qos_node_requests_unanswered_total", {{"reason", "total_limit"}}), 1);
}

// Equal n gives equal bytes, which from the same sender count as a copy. Different n differs in
// both BusinessID and Seq (100 + n), so such reports pass the duplicate filter.
std::vector<uint8_t> Report(int n) {
  auto pkg = ZeroPkg();
  pkg->Body.QOSRep.BusinessID = n;
  strcpy(pkg->Body.QOSRep.CltID, "c");
  return Encode(pkg.get(), QOS_REP, static_cast<uint32_t>(100 + n));
}

TEST(NodeHandler, QueuesReportsWithinTheSourceLimitAndNeverAnswersThem) {
  qos_node::ReplySettings reply = Reply();
  reply.reports_per_source = {0.001, 2};
  NodeFixture node(reply, 3);
  // Four reports against a burst of 2: numbers 0 and 1 are queued, 2 and 3 are dropped at the
  // source limit.
  for (int n = 0; n < 4; ++n) EXPECT_TRUE(node.Send(Report(n), {kClient, 5000}).empty());
  EXPECT_EQ(node.queue.depth(), 2u);
  EXPECT_EQ(node.writer.dropped(service::DropReason::kSourceLimit), 2u);
  // Three new sources with full buckets, but the queue holds 2 of 3. The first report takes the
  // last place and the other two are dropped for a full queue. They repeat earlier bytes, yet a
  // different sender makes them no copies.
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(node.Send(Report(n), {kClient + 1 + n, 5000}).empty());
  EXPECT_EQ(node.queue.depth(), 3u);
  EXPECT_EQ(node.writer.dropped(service::DropReason::kQueueFull), 2u);
  service::ReportBatch batch;
  node.queue.PopBatch(10, 0, &batch);
  std::vector<const service::ReportRow*> rows;
  for (const service::ReportRow& row : batch) rows.push_back(&row);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]->seq, 101u);
  EXPECT_EQ(rows[1]->business_id, 1);
  EXPECT_EQ(rows[1]->sender_port, 5000);
  EXPECT_EQ(rows[1]->text(rows[1]->clt_id), "c");
  EXPECT_EQ(rows[2]->sender_address, kClient + 1);
  EXPECT_EQ(rows[2]->text(rows[2]->sender_text), "127.0.0.2");
  // The pointers in rows lead into the batch, so it is handed back only after the last check has
  // read them.
  node.queue.Finish(&batch);
}

TEST(NodeHandler, ReportsFromManySourcesStopAtTheTotalLimit) {
  qos_node::ReplySettings reply = Reply();
  reply.reports_per_source = {0.001, 2};
  reply.reports_total = {0.001, 5};
  NodeFixture node(reply, 100);
  // One source over its own limit spends no more of the total than its burst.
  for (int n = 0; n < 10; ++n) EXPECT_TRUE(node.Send(Report(n), {kClient, 5000}).empty());
  // Spoofed sources, one report each: the total holds what is left of 5.
  for (int n = 0; n < 10; ++n) node.Send(Report(n), {0x0A000001u + static_cast<uint32_t>(n), 5000});
  EXPECT_EQ(node.queue.depth(), 5u);
  EXPECT_EQ(node.Count("qos_node_reports_dropped_total", {{"reason", "source_limit"}}), 8);
  // The lone source queues its burst of 2 and loses 8 at its own limit. That leaves 3 of the
  // total's 5 for the ten new sources, so 7 of them are refused.
  EXPECT_EQ(node.Count("qos_node_reports_dropped_total", {{"reason", "total_limit"}}), 7);
  // A reload's settings take effect at the next batch: no total limit.
  qos_node::ReplySettings open = reply;
  open.reports_total = {0, 1};
  node.shared.reply.Set(open);
  node.Send(Report(99), {0x0B000001u, 5000});
  EXPECT_EQ(node.queue.depth(), 6u);
}

TEST(NodeHandler, StoresTenCopiesOfOneReportOnceAndCountsNineDuplicates) {
  NodeFixture node(Reply());
  const std::vector<uint8_t> report = Report(1);
  for (int copy = 0; copy < 10; ++copy) EXPECT_TRUE(node.Send(report, {kClient, 5000}).empty());
  EXPECT_EQ(node.queue.depth(), 1u);
  EXPECT_EQ(node.Count("qos_node_reports_dropped_total", {{"reason", "duplicate"}}), 9);
  // Not a copy: another Seq, other bytes under the same Seq, another port.
  std::vector<uint8_t> other_bytes = Report(1);
  other_bytes[19] ^= 2;  // BusinessID's last byte: 3, under the same Seq
  auto pkg = ZeroPkg();
  pkg->Body.QOSRep.BusinessID = 1;
  strcpy(pkg->Body.QOSRep.CltID, "c");
  const std::vector<uint8_t> other_seq = Encode(pkg.get(), QOS_REP, 7);
  // Guards the setup: the body equals that of Report(1), and only the Seq differs, 7 against 101.
  ASSERT_NE(other_seq, report);
  EXPECT_TRUE(node.Send(other_seq, {kClient, 5000}).empty());
  EXPECT_TRUE(node.Send(other_bytes, {kClient, 5000}).empty());
  EXPECT_TRUE(node.Send(report, {kClient, 5001}).empty());
  // The one stored copy plus the three variants. Sender address, port, Seq and content must all
  // match for a report to be a duplicate.
  EXPECT_EQ(node.queue.depth(), 4u);
  EXPECT_EQ(node.Count("qos_node_reports_dropped_total", {{"reason", "duplicate"}}), 9);
}

TEST(NodeHandler, ACopyIsStoredAgainOnceTheWindowHasPassed) {
  NodeFixture node(Reply(), 100, 0.02);
  const std::vector<uint8_t> report = Report(1);
  node.Send(report, {kClient, 5000});
  // Twice the 20 ms window. sleep_for never wakes early, so the second send falls outside the
  // window even on a slow machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  node.Send(report, {kClient, 5000});
  EXPECT_EQ(node.queue.depth(), 2u);
  EXPECT_EQ(node.Count("qos_node_reports_dropped_total", {{"reason", "duplicate"}}), 0);
}

TEST(NodeHandler, AReportDroppedForAFullQueueIsNoCopyOfAStoredOne) {
  NodeFixture node(Reply(), 1);
  node.Send(Report(1), {kClient, 5000});
  const std::vector<uint8_t> second = Report(2);
  node.Send(second, {kClient, 5000});  // the queue is full
  service::ReportBatch taken;
  // Empties the queue so that the second try has room. Only what the duplicate filter remembers
  // could still refuse it.
  node.queue.PopBatch(10, 0, &taken);
  node.queue.Finish(&taken);
  node.Send(second, {kClient, 5000});  // sent again: stored now
  EXPECT_EQ(node.queue.depth(), 1u);
  // The one drop is the first try. Had the filter kept a report that never got into the queue, the
  // second try would have been lost as a duplicate.
  EXPECT_EQ(node.writer.dropped(service::DropReason::kQueueFull), 1u);
  EXPECT_EQ(node.writer.dropped(service::DropReason::kDuplicate), 0u);
}

// Workers on their own threads number the reports of one run without a gap
// or a repeat: the identity a store keeps each report once by.
TEST(NodeHandler, NumbersEveryQueuedReportOnceAcrossWorkers) {
  qos_node::ReplySettings reply = Reply();
  reply.reports_per_source = {0, 1};
  constexpr int kWorkers = 4;
  constexpr int kEach = 250;
  // The bound is the full 1000 reports: nothing drains the queue during the run, and one dropped
  // report would break the count below.
  NodeFixture node(reply, kWorkers * kEach, service::DuplicateFilter::kWindowSeconds,
                   1798976000000000);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&node, w] {
      // Each thread has a handler of its own, and only NodeShared is common to them, so the
      // numbering has to come from there.
      qos_node::NodeHandler handler(&node.shared);
      std::vector<uint8_t> reply_room(service::kDatagramRoom);
      for (int n = 0; n < kEach; ++n) {
        auto pkg = ZeroPkg();
        // Workers send the same Seqs 0 to 249 with the same bytes. The sender address, different
        // for each worker, keeps them from being taken for duplicates.
        const std::vector<uint8_t> bytes = Encode(pkg.get(), QOS_REP, static_cast<uint32_t>(n));
        handler.BeginBatch();
        Datagram datagram{bytes.data(),
                          static_cast<int32_t>(bytes.size()),
                          false,
                          {kClient + static_cast<uint32_t>(w), 5000}};
        handler.Handle(datagram, reply_room.data(), static_cast<int32_t>(reply_room.size()));
        handler.EndBatch();
      }
    });
  }
  // Joined before the pop, so every push is finished and one PopBatch can fetch them all.
  for (std::thread& worker : workers) worker.join();
  service::ReportBatch batch;
  node.queue.PopBatch(kWorkers * kEach, 0, &batch);
  ASSERT_EQ(batch.size(), static_cast<size_t>(kWorkers * kEach));
  std::vector<int64_t> numbers;
  for (const service::ReportRow& row : batch) {
    EXPECT_EQ(row.run_id, 1798976000000000);
    numbers.push_back(row.report_no);
  }
  node.queue.Finish(&batch);
  // Threads interleave, so the order in the queue need not be that of the numbers. Sorted, they
  // have to read 1 to 1000: a gap or a repeat shifts a value off its place.
  std::sort(numbers.begin(), numbers.end());
  for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<int64_t>(i + 1));
}

}  // namespace
