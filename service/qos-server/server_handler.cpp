#include "qos-server/server_handler.h"

#include <string.h>

#include "common/report_record.h"
#include "common/udp_socket.h"
#include "common/wire.h"

namespace qos_server {

using service::Datagram;
using service::Unanswered;

namespace {

void CopyText(const std::string& text, char* out, size_t size) {
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

ServerShared::ServerShared(const ServerSettings& settings, NodeWatch* node_watch,
                           service::MetricsBoard* board)
    : watch(node_watch), settings_(std::make_shared<const ServerSettings>(settings)) {
  counters.Make(board, "qos_server");
}

std::shared_ptr<const ServerSettings> ServerShared::settings() const {
  std::lock_guard<std::mutex> hold(lock_);
  return settings_;
}

void ServerShared::SetSettings(const ServerSettings& settings) {
  auto fresh = std::make_shared<const ServerSettings>(settings);
  std::lock_guard<std::mutex> hold(lock_);
  settings_ = fresh;
}

ServerHandler::ServerHandler(ServerShared* shared)
    : shared_(shared), in_(std::make_unique<QOSCSPkg>()), out_(std::make_unique<QOSCSPkg>()) {
  memset(in_.get(), 0, sizeof(QOSCSPkg));
  memset(out_.get(), 0, sizeof(QOSCSPkg));
}

// The reply's body for this batch: the nodes listed now.
void ServerHandler::BeginBatch() {
  settings_ = shared_->settings();
  now_ = service::SteadySeconds();
  const std::vector<NodeView> listed = shared_->watch->Listed(now_);
  QOSGetRes& res = out_->Body.QOSGetRes;
  memset(&res, 0, sizeof(res));
  res.GroupID = settings_->group;
  res.QosNum = 0;
  res.Score = 0;
  res.ConndIPPortNum = static_cast<uint32_t>(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    CopyText(listed[i].node.address, res.ConndIPPortList[i].ConndIP, XQOS_CS_STRING_LEN);
    res.ConndIPPortList[i].ConndPort = listed[i].node.port;
    if (listed[i].has_score && listed[i].score > res.Score) res.Score = listed[i].score;
  }
  CopyText(settings_->mask, res.GameSvrList.Mask, XQOS_CS_STRING_LEN);
  res.GameSvrList.GameSvrNum = static_cast<int32_t>(settings_->game_servers.size());
  for (size_t i = 0; i < settings_->game_servers.size(); ++i) {
    CopyText(settings_->game_servers[i], res.GameSvrList.GameSvrIPList[i], XQOS_CS_STRING_LEN);
  }
}

int32_t ServerHandler::Handle(const Datagram& datagram, uint8_t* reply, int32_t room) {
  if (!settings_) BeginBatch();
  service::DatagramCounters& counters = shared_->counters;
  if (datagram.cut) {
    counters.CountCut();
    return 0;
  }
  const int32_t decoded = service::DecodePacket(datagram.bytes, datagram.length, in_.get());
  if (decoded < 0) {
    counters.CountDecodeFailure(decoded);
    return 0;
  }
  counters.received[service::CommandIndex(in_->Head.Cmd)]->Add();
  if (in_->Head.Cmd != QOS_GET_REQ) return 0;
  if (!service::IsWellFormedRequest(*in_, datagram.length)) {
    counters.CountUnanswered(Unanswered::kMalformed);
    return 0;
  }
  if (service::IsBroadcastOrMulticast(datagram.from.address)) {
    counters.CountUnanswered(Unanswered::kBroadcast);
    return 0;
  }
  if (!shared_->reply_limiter.Allow(datagram.from.address, now_, settings_->reply_per_source)) {
    counters.CountUnanswered(Unanswered::kSourceLimit);
    return 0;
  }
  if (!shared_->total_limiter.Allow(now_, settings_->reply_total)) {
    counters.CountUnanswered(Unanswered::kTotalLimit);
    return 0;
  }
  out_->Body.QOSGetRes.QosResFlag = in_->Body.QOSGetReq.QosResFlag;
  const int32_t length = service::EncodePacket(out_.get(), QOS_GET_RES, in_->Head.Seq, reply, room);
  return length > 0 ? length : 0;
}

void ServerHandler::RepliesSent(int sent, int refused) {
  shared_->counters.sent[QOS_GET_RES]->Add(static_cast<uint64_t>(sent));
  shared_->counters.unanswered[static_cast<int>(Unanswered::kNotSent)]->Add(
      static_cast<uint64_t>(refused));
}

}  // namespace qos_server
