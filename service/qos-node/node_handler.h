// What a relay node does with a datagram. A QOS_GET_REQ that is well formed,
// from a source that may be answered and within the limits, is answered with
// a QOS_GET_RES carrying the request's Seq: the node's score, group, quality
// items and game-server group, with the request's result flags plus those
// the settings add. A QOS_REP is flattened into its rows, within the limits
// and when it is no copy of one stored lately, with the node's run id and
// the next report number as its identity, and the batch's reports are
// queued for the writers at its end; it is never answered.
// Anything else is counted and left.
#ifndef LINKPROBE_SERVICE_QOS_NODE_NODE_HANDLER_H
#define LINKPROBE_SERVICE_QOS_NODE_NODE_HANDLER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/current_settings.h"
#include "base/rate_limit.h"
#include "datagram/query_handler.h"
#include "datagram/reply_gate.h"
#include "datagram/service_counters.h"
#include "metrics/metrics_board.h"
#include "qos-node/node_settings.h"
#include "report/duplicate_filter.h"
#include "report/report_feed.h"
#include "report/report_queue.h"
#include "report/report_writer.h"

namespace qos_node {

// What every worker of a node shares.
class NodeShared {
 public:
  NodeShared(const ReplySettings& reply, service::ReportQueue* queue, service::ReportWriter* writer,
             service::MetricsBoard* board, size_t queue_bound,
             double duplicate_window_s = service::DuplicateFilter::kWindowSeconds,
             int64_t run_id = 0);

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
  service::TotalLimiter report_total_limiter;
  service::DuplicateFilter stored_lately;

 private:
  size_t queue_bound_;
  const int64_t run_id_;
  std::atomic<int64_t> last_report_no_{0};
};

// One per worker: the query steps are the service's; the node fills the
// answer from its reply settings and takes the reports.
class NodeHandler : public service::QueryHandler {
 public:
  explicit NodeHandler(NodeShared* shared);
  ~NodeHandler() override;

  // Queues the batch's reports.
  void EndBatch() override;

 private:
  // A QOS_REP goes to the report queue; any other command is left.
  void TakeOther(const service::Datagram& datagram) override;
  void TakeReport(const service::Datagram& datagram);
  AnswerLimits StartBatch(QOSGetRes* answer) override;
  void CompleteAnswer(const QOSGetReq& request, QOSGetRes* answer) override;

  NodeShared* shared_;
  std::shared_ptr<const ReplySettings> settings_;
  int64_t wall_us_ = 0;
  service::ReportFeed feed_;
  // The batch's reports as the duplicate memory took them, to be forgotten
  // again when the queue refuses the batch (so a resend can be stored).
  std::vector<service::ReportKey> batch_keys_;
};

}  // namespace qos_node

#endif
