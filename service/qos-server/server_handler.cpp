#include "qos-server/server_handler.h"

#include <string.h>

#include "base/clock.h"
#include "datagram/reply_fields.h"
#include "datagram/udp_socket.h"
#include "datagram/wire.h"

namespace qos_server {

using service::Datagram;

ServerShared::ServerShared(const ServerSettings& first, NodeWatch* node_watch,
                           service::MetricsBoard* board)
    : settings(first), watch(node_watch) {
  counters.Make(board, "qos_server");
}

ServerHandler::ServerHandler(ServerShared* shared)
    : shared_(shared), in_(std::make_unique<QOSCSPkg>()), out_(std::make_unique<QOSCSPkg>()) {
  memset(in_.get(), 0, sizeof(QOSCSPkg));
  memset(out_.get(), 0, sizeof(QOSCSPkg));
}

// The reply's body for this batch: the nodes listed now.
void ServerHandler::BeginBatch() {
  settings_ = shared_->settings.get();
  now_ = service::SteadySeconds();
  const std::vector<NodeView> listed = shared_->watch->Listed(now_);
  QOSGetRes& res = out_->Body.QOSGetRes;
  memset(&res, 0, sizeof(res));
  res.GroupID = settings_->group;
  res.QosNum = 0;
  res.Score = 0;
  res.ConndIPPortNum = static_cast<uint32_t>(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    service::CopyWireText(listed[i].node.address, res.ConndIPPortList[i].ConndIP,
                          XQOS_CS_STRING_LEN);
    res.ConndIPPortList[i].ConndPort = listed[i].node.port;
    if (listed[i].has_score && listed[i].score > res.Score) res.Score = listed[i].score;
  }
  service::FillGameServers(settings_->mask, settings_->game_servers, &res.GameSvrList);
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
  counters.CountReceived(in_->Head.Cmd);
  if (in_->Head.Cmd != QOS_GET_REQ) return 0;
  if (!service::MayAnswer(*in_, datagram, now_, settings_->reply_per_source, settings_->reply_total,
                          &shared_->reply_limiters, &counters)) {
    return 0;
  }
  out_->Body.QOSGetRes.QosResFlag = in_->Body.QOSGetReq.QosResFlag;
  const int32_t length = service::EncodePacket(out_.get(), QOS_GET_RES, in_->Head.Seq, reply, room);
  return length > 0 ? length : 0;
}

void ServerHandler::RepliesSent(int sent, int refused) {
  shared_->counters.CountReplies(sent, refused);
}

}  // namespace qos_server
