#include "qos-server/server_handler.h"

#include <string.h>

#include "datagram/reply_fields.h"

namespace qos_server {

ServerShared::ServerShared(const ServerSettings& first, NodeWatch* node_watch,
                           service::MetricsBoard* board)
    : settings(first), watch(node_watch) {
  counters.Make(board, "qos_server");
}

ServerHandler::ServerHandler(ServerShared* shared)
    : QueryHandler(&shared->counters, &shared->reply_limiters), shared_(shared) {}

// The answer's body for this batch: the nodes listed now.
ServerHandler::AnswerLimits ServerHandler::StartBatch(QOSGetRes* answer) {
  settings_ = shared_->settings.get();
  const std::vector<NodeView> listed = shared_->watch->Listed(now_);
  memset(answer, 0, sizeof(*answer));
  answer->GroupID = settings_->group;
  answer->QosNum = 0;
  answer->Score = 0;
  answer->ConndIPPortNum = static_cast<uint32_t>(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    service::CopyWireText(listed[i].node.address, answer->ConndIPPortList[i].ConndIP,
                          XQOS_CS_STRING_LEN);
    answer->ConndIPPortList[i].ConndPort = listed[i].node.port;
    if (listed[i].has_score && listed[i].score > answer->Score) answer->Score = listed[i].score;
  }
  service::FillGameServers(settings_->mask, settings_->game_servers, &answer->GameSvrList);
  return {settings_->reply_per_source, settings_->reply_total};
}

void ServerHandler::CompleteAnswer(const QOSGetReq& request, QOSGetRes* answer) {
  answer->QosResFlag = request.QosResFlag;
}

}  // namespace qos_server
