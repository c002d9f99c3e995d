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

std::string NodeLabel(const NodeAddress& node) {
  return node.address + ":" + std::to_string(node.port);
}

}  // namespace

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
  board->Gauge("qos_server_nodes_live", "Relay nodes listed now.", {})->read = [this] {
    return static_cast<double>(Listed(service::SteadySeconds()).size());
  };
}

NodeWatch::~NodeWatch() { service::CloseUdpSocket(socket_); }

bool NodeWatch::Open(std::string* problem) {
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
        watched = known;
        known_before = true;
      }
    }
    watched.node = node;
    (void)service::ParseDottedAddress(node.address, &watched.ip);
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
  interval_s_ = interval_s;
}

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
    if (length <= 0) continue;
    if (watched.awaiting) queries_unanswered_->Add();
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
    return;
  }
}

void NodeWatch::Run(const service::StopSignal& stop) {
  double next_query = service::SteadySeconds();
  std::vector<bool> listed_before;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[service::kDatagramRoom]);
  while (!stop.raised()) {
    double now = service::SteadySeconds();
    if (now >= next_query) {
      SendQueries(now);
      double interval;
      {
        std::lock_guard<std::mutex> hold(lock_);
        interval = interval_s_;
      }
      next_query = now + interval;
    }
    // Nodes that fell silent leave the list: said once, as it happens.
    {
      std::lock_guard<std::mutex> hold(lock_);
      listed_before.resize(nodes_.size(), false);
      for (size_t i = 0; i < nodes_.size(); ++i) {
        const bool live = Live(nodes_[i], now);
        if (listed_before[i] && !live) {
          service::LogWarning(
              "node %s:%u silent for %.1f s, no longer listed", nodes_[i].node.address.c_str(),
              static_cast<unsigned>(nodes_[i].node.port), now - nodes_[i].last_answer);
        }
        if (nodes_[i].up) nodes_[i].up->Set(live ? 1 : 0);
        listed_before[i] = live;
      }
    }
    double wait = next_query - now;
    if (wait > 0.1) wait = 0.1;
    if (wait < 0) wait = 0;
    if (!service::WaitReadable(socket_, static_cast<int>(wait * 1000) + 1)) continue;
    for (;;) {
      UdpPeer from;
      const long got =
          service::ReceiveDatagram(socket_, buffer.get(), service::kDatagramRoom, &from);
      if (got <= 0) break;
      if (got > service::kDatagramRoom) {
        watch_counters_.CountCut();
        continue;
      }
      TakeAnswer(buffer.get(), static_cast<int32_t>(got), from, service::SteadySeconds());
    }
  }
}

}  // namespace qos_server
