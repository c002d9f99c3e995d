// What a relay node does with a datagram. A QOS_GET_REQ that is well formed,
// from a source that may be answered and within the limits, is answered with
// a QOS_GET_RES carrying the request's Seq: the node's score, group, quality
// items and game-server group, with the request's result flags plus those
// the settings add. A QOS_REP is flattened into a report record and queued
// for the writer, within the per-source limit, with the node's run id and
// the next report number as its identity; it is never answered.
// Anything else is counted and left.
#ifndef LINKPROBE_SERVICE_QOS_NODE_NODE_HANDLER_H
#define LINKPROBE_SERVICE_QOS_NODE_NODE_HANDLER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/current_settings.h"
#include "base/rate_limit.h"
#include "datagram/datagram_loop.h"
#include "datagram/reply_gate.h"
#include "datagram/service_counters.h"
#include "metrics/metrics_board.h"
#include "qos-node/node_settings.h"
#include "report/report_queue.h"
#include "report/report_writer.h"

namespace qos_node {

// What every worker of a node shares.
class NodeShared {
 public:
  NodeShared(const ReplySettings& reply, service::ReportQueue* queue, service::ReportWriter* writer,
             service::MetricsBoard* board, size_t queue_bound, int64_t run_id = 0);

  // Settings in effect, swapped whole on a reload.
  service::CurrentSettings<ReplySettings> reply;

  // The load-derived score: 100 with an empty queue, falling to 0 as the
  // queue fills.
  uint16_t LoadScore() const;

  // The identity of the next report: this run's id and its number in the
  // run (1, 2, 3 ... across the workers).
  int64_t run_id() const { return run_id_; }
  int64_t NextReportNo() { return last_report_no_.fetch_add(1, std::memory_order_relaxed) + 1; }

  service::ReportQueue* queue;
  service::ReportWriter* writer;
  service::DatagramCounters counters;
  service::ReplyLimiters reply_limiters;
  service::SourceLimiter report_limiter;

 private:
  size_t queue_bound_;
  const int64_t run_id_;
  std::atomic<int64_t> last_report_no_{0};
};

// One per worker: owns the packet structures it decodes into and encodes
// from.
class NodeHandler : public service::DatagramHandler {
 public:
  explicit NodeHandler(NodeShared* shared);

  void BeginBatch() override;
  int32_t Handle(const service::Datagram& datagram, uint8_t* reply, int32_t room) override;
  void RepliesSent(int sent, int refused) override;
  void ReceiveBufferDrops(uint64_t count) override {
    shared_->counters.receive_buffer_drops->Add(count);
  }

 private:
  int32_t Answer(const service::Datagram& datagram, uint8_t* reply, int32_t room);
  void TakeReport(const service::Datagram& datagram);
  void FillReply(const ReplySettings& settings);

  NodeShared* shared_;
  std::unique_ptr<QOSCSPkg> in_;
  std::unique_ptr<QOSCSPkg> out_;
  std::shared_ptr<const ReplySettings> settings_;
  double now_ = 0;
  int64_t wall_us_ = 0;
};

}  // namespace qos_node

#endif
