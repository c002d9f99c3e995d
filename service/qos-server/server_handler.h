// What the discovery server does with a datagram: a well-formed QOS_GET_REQ
// from a source that may be answered, within the limits, gets a QOS_GET_RES
// with the request's Seq and result flags, the live relay nodes (address and
// port), the server's group and game-server group, and as Score the best
// score among the listed nodes. Anything else is counted and left.
#ifndef LINKPROBE_SERVICE_QOS_SERVER_SERVER_HANDLER_H
#define LINKPROBE_SERVICE_QOS_SERVER_SERVER_HANDLER_H

#include <memory>
#include <mutex>

#include "base/current_settings.h"
#include "base/rate_limit.h"
#include "datagram/query_handler.h"
#include "datagram/reply_gate.h"
#include "datagram/service_counters.h"
#include "qos-server/node_watch.h"
#include "qos-server/server_settings.h"

namespace qos_server {

class ServerShared {
 public:
  ServerShared(const ServerSettings& settings, NodeWatch* watch, service::MetricsBoard* board);

  // Settings in effect, swapped whole on a reload.
  service::CurrentSettings<ServerSettings> settings;
  NodeWatch* watch;
  service::DatagramCounters counters;
  service::ReplyLimiters reply_limiters;
};

// The query steps are the service's; the server fills the answer with the
// nodes listed at the batch's start.
class ServerHandler : public service::QueryHandler {
 public:
  explicit ServerHandler(ServerShared* shared);

 private:
  AnswerLimits StartBatch(QOSGetRes* answer) override;
  void CompleteAnswer(const QOSGetReq& request, QOSGetRes* answer) override;

  ServerShared* shared_;
  std::shared_ptr<const ServerSettings> settings_;
};

}  // namespace qos_server

#endif
