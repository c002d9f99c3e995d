/*
 * Queries each configured node at a fixed interval and lists those whose latest answer is recent
 * enough; a node at the server's own address is listed without being asked. Open() has to succeed
 * before Run(), whose loop hands answers to Handle() and sends the queries from Tick(). SetNodes()
 * and Listed() may come from other threads meanwhile, so lock_ guards the node list and the
 * interval, while the packet buffers and the timing belong to the loop's thread.
 */
#include "qos-server/node_watch.h"

#include <string.h>
#include <time.h>

#include "base/clock.h"
#include "base/endpoint.h"
#include "base/service_log.h"
#include "datagram/udp_socket.h"
#include "datagram/wire.h"

namespace qos_server {

using service::UdpPeer;

namespace {

// SetNodes() and Forget() both build the metric label here; if the two differed, Retire would miss
// the series.
std::string NodeLabel(const NodeAddress& node) {
  return node.address + ":" + std::to_string(node.port);
}

}  // namespace

// The first Seq is the clock's seconds times a large odd number, wrapping at 32 bits. Starts one
// second apart thus begin far apart, and a late answer to an earlier run is unlikely to match.
NodeWatch::NodeWatch(std::string server_address, service::MetricsBoard* board)
    : server_address_(std::move(server_address)),
      board_(board),
      next_seq_(static_cast<uint32_t>(time(nullptr)) * 2654435761u),
      in_(std::make_unique<QOSCSPkg>()),
      out_(std::make_unique<QOSCSPkg>()) {
  memset(in_.get(), 0, sizeof(QOSCSPkg));
  memset(out_.get(), 0, sizeof(QOSCSPkg));
  watch_counters_.Make(board, "qos_server_watch");
  queries_sent_ = service::MakeSentCounter(board, "qos_server_watch", QOS_GET_REQ);
  const std::string help =
      "The server's queries to its relay nodes that failed, by reason: not_sent (the kernel "
      "refused it), no_answer (no answer before the next query).";
  queries_not_sent_ =
      board->Counter("qos_server_node_queries_failed_total", help, {{"reason", "not_sent"}});
  queries_unanswered_ =
      board->Counter("qos_server_node_queries_failed_total", help, {{"reason", "no_answer"}});
  // Runs when the metrics are read and takes lock_ through Listed(), so reading must have ended
  // before the watch is destroyed.
  board->Gauge("qos_server_nodes_live", "Relay nodes listed now.", {})->read = [this] {
    return static_cast<double>(Listed(service::SteadySeconds()).size());
  };
}

NodeWatch::~NodeWatch() { service::CloseUdpSocket(socket_); }

bool NodeWatch::Open(std::string* problem) {
  // Port 0 lets the system choose, which keeps the nodes' answers apart from the clients' queries
  // on the server's own socket.
  socket_ = service::OpenUdpSocket(server_address_, 0, false, problem);
  return socket_ >= 0;
}

uint16_t NodeWatch::port() const { return service::BoundPort(socket_); }

// A node taken out of the settings leaves the scrape with all its series.
void NodeWatch::Forget(const Watched& watched) {
  const service::MetricLabels labels = {{"node", NodeLabel(watched.node)}};
  board_->Retire("qos_server_node_up", labels);
  board_->Retire("qos_server_node_score", labels);
}

void NodeWatch::SetNodes(const std::vector<NodeAddress>& nodes, double interval_s) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Watched> fresh;
  for (const NodeAddress& node : nodes) {
    Watched watched;
    bool known_before = false;
    for (const Watched& known : nodes_) {
      if (known.node == node) {
        // The whole record is carried over, with its last answer, Seqs and score, so a reload does
        // not unlist a node that is answering.
        watched = known;
        known_before = true;
      }
    }
    watched.node = node;
    (void)service::ParseDottedAddress(node.address, &watched.ip);
    // Only the address is compared: a node at the server's address counts as its own on any port.
    watched.own = node.address == server_address_;
    const std::string label = NodeLabel(node);
    watched.up = board_->Gauge("qos_server_node_up",
                               "1 while a relay node is listed (answered within three intervals).",
                               {{"node", label}});
    watched.score_gauge =
        board_->Gauge("qos_server_node_score", "A relay node's latest score.", {{"node", label}});
    if (!known_before) {
      // A node watched again after a reload took it out starts afresh.
      watched.up->Set(0);
      watched.score_gauge->Set(0);
    }
    fresh.push_back(watched);
  }
  for (const Watched& known : nodes_) {
    bool kept = false;
    for (const Watched& watched : fresh) kept = kept || watched.node == known.node;
    if (!kept) Forget(known);
  }
  nodes_ = fresh;
  // Live() uses the new interval at once, while the next query stays at the time Tick() set.
  interval_s_ = interval_s;
}

// The caller holds lock_. A negative last_answer means none yet. With three intervals of 10 s, an
// answer at 100 s counts until just before 130 s.
bool NodeWatch::Live(const Watched& watched, double now) const {
  if (watched.own) return true;
  return watched.last_answer >= 0 && now - watched.last_answer < kLiveIntervals * interval_s_;
}

std::vector<NodeView> NodeWatch::Listed(double now) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<NodeView> listed;
  for (const Watched& watched : nodes_) {
    const bool live = Live(watched, now);
    if (watched.up) watched.up->Set(live ? 1 : 0);
    if (!live) continue;
    listed.push_back(NodeView{watched.node, watched.own, watched.has_score, watched.score});
  }
  return listed;
}

void NodeWatch::SendQueries(double now) {
  (void)now;
  std::lock_guard<std::mutex> hold(lock_);
  for (Watched& watched : nodes_) {
    if (watched.own) continue;
    QOSGetReq& req = out_->Body.QOSGetReq;
    req.BusinessID = 0;
    req.QosResFlag = QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST;
    req.SpdFlag = 0;
    uint8_t bytes[64];
    const uint32_t seq = ++next_seq_;
    const int32_t length = service::EncodePacket(out_.get(), QOS_GET_REQ, seq, bytes,
                                                 static_cast<int32_t>(sizeof(bytes)));
    // Leaves the node's Seqs and awaiting untouched; only the number is used up.
    if (length <= 0) continue;
    // Must precede the new value of awaiting below: still set here, it means the previous query
    // went unanswered.
    if (watched.awaiting) queries_unanswered_->Add();
    // The last two Seqs are kept, so a slow answer still shows the node is alive. After 41 and 42,
    // an answer to 41 renews last_answer but leaves 42 awaited.
    watched.seq[1] = watched.seq[0];
    watched.seq[0] = seq;
    watched.awaiting = service::SendDatagram(socket_, bytes, static_cast<size_t>(length),
                                             UdpPeer{watched.ip, watched.node.port});
    (watched.awaiting ? queries_sent_ : queries_not_sent_)->Add();
  }
}

void NodeWatch::TakeAnswer(const uint8_t* bytes, int32_t length, UdpPeer from, double now) {
  const int32_t decoded = service::DecodePacket(bytes, length, in_.get());
  if (decoded < 0) {
    watch_counters_.CountDecodeFailure(decoded);
    return;
  }
  watch_counters_.CountReceived(in_->Head.Cmd);
  if (in_->Head.Cmd != QOS_GET_RES || in_->Head.Magic != QOS_CS_MAGIC) return;
  std::lock_guard<std::mutex> hold(lock_);
  for (Watched& watched : nodes_) {
    if (watched.own || watched.ip != from.address || watched.node.port != from.port) continue;
    const uint32_t seq = in_->Head.Seq;
    if (seq != watched.seq[0] && seq != watched.seq[1]) return;
    if (seq == watched.seq[0]) watched.awaiting = false;
    // Read before last_answer is renewed; afterwards the node would look live and its return would
    // go unlogged.
    const bool was_live = Live(watched, now);
    watched.last_answer = now;
    const QOSGetRes& res = in_->Body.QOSGetRes;
    watched.has_score = (res.QosResFlag & QOS_RESFLAG_SCORE) != 0;
    watched.score = watched.has_score ? res.Score : 0;
    if (watched.score_gauge) watched.score_gauge->Set(watched.score);
    if (watched.up) watched.up->Set(1);
    if (!was_live) {
      service::LogEvent("node %s:%u answers, listed", watched.node.address.c_str(),
                        static_cast<unsigned>(watched.node.port));
    }
    watched.said_listed = true;
    return;
  }
}

void NodeWatch::Run(const service::StopSignal& stop) {
  service::RunDatagramLoop(socket_, stop, this);
}

void NodeWatch::BeginBatch() { now_ = service::SteadySeconds(); }

int32_t NodeWatch::Handle(const service::Datagram& datagram, uint8_t* /*reply*/, int32_t /*room*/) {
  if (datagram.cut) {
    watch_counters_.CountCut();
  } else {
    TakeAnswer(datagram.bytes, datagram.length, datagram.from, now_);
  }
  return 0;
}

void NodeWatch::ReceiveBufferDrops(uint64_t count) {
  watch_counters_.receive_buffer_drops->Add(count);
}

void NodeWatch::Tick(double now) {
  if (now >= next_query_) {
    SendQueries(now);
    std::lock_guard<std::mutex> hold(lock_);
    // Counted from now and not from the planned time, so a late tick is not followed by a burst of
    // queries. The lock is taken only after SendQueries(), which locks the same non-recursive
    // mutex itself.
    next_query_ = now + interval_s_;
  }
  const double leaves = NoteSilentNodes(now);
  // Wakes for whichever comes first: with a query due at 20 s and a node leaving at 15 s, the next
  // tick is at 15 s. A negative value means no node is due to leave.
  next_tick_ = leaves >= 0 && leaves < next_query_ ? leaves : next_query_;
}

double NodeWatch::NoteSilentNodes(double now) {
  std::lock_guard<std::mutex> hold(lock_);
  double next = -1;
  for (Watched& watched : nodes_) {
    const bool live = Live(watched, now);
    if (watched.said_listed && !live) {
      service::LogWarning("node %s:%u silent for %.1f s, no longer listed",
                          watched.node.address.c_str(), static_cast<unsigned>(watched.node.port),
                          now - watched.last_answer);
    }
    if (watched.up) watched.up->Set(live ? 1 : 0);
    // Cleared once the node is silent, so the warning above comes once for each silence.
    watched.said_listed = live && !watched.own;
    if (!live || watched.own) continue;
    const double leaves = watched.last_answer + kLiveIntervals * interval_s_;
    if (next < 0 || leaves < next) next = leaves;
  }
  return next;
}

}  // namespace qos_server
