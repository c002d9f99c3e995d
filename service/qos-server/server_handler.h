// What the discovery server does with a datagram: a well-formed QOS_GET_REQ
// from a source that may be answered, within the limits, gets a QOS_GET_RES
// with the request's Seq and result flags, the live relay nodes (address and
// port), the server's group and game-server group, and as Score the best
// score among the listed nodes. Anything else is counted and left.
#ifndef LINKPROBE_SERVICE_QOS_SERVER_SERVER_HANDLER_H
#define LINKPROBE_SERVICE_QOS_SERVER_SERVER_HANDLER_H

#include <memory>
#include <mutex>

#include "datagram/datagram_loop.h"
#include "base/rate_limit.h"
#include "datagram/reply_gate.h"
#include "datagram/service_counters.h"
#include "qos-server/node_watch.h"
#include "qos-server/server_settings.h"
#include "base/current_settings.h"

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

class ServerHandler : public service::DatagramHandler {
 public:
  explicit ServerHandler(ServerShared* shared);

  void BeginBatch() override;
  int32_t Handle(const service::Datagram& datagram, uint8_t* reply, int32_t room) override;
  void RepliesSent(int sent, int refused) override;
  void ReceiveBufferDrops(uint64_t count) override {
    shared_->counters.receive_buffer_drops->Add(count);
  }

 private:
  ServerShared* shared_;
  std::unique_ptr<QOSCSPkg> in_;
  std::unique_ptr<QOSCSPkg> out_;
  std::shared_ptr<const ServerSettings> settings_;
  double now_ = 0;
};

}  // namespace qos_server

#endif
