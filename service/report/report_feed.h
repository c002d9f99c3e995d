// A receiving thread's way into the report queue: each report is flattened
// into its rows in a block the thread holds, and the rows added since the
// last hand-over are offered to the queue in one go, once per batch of
// datagrams. What the queue refuses is counted by the caller as dropped.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_FEED_H
#define LINKPROBE_SERVICE_REPORT_REPORT_FEED_H

#include <stddef.h>
#include <stdint.h>

#include "report/report_queue.h"
#include "report/report_rows.h"
#include "schema/qos_cs.h"

namespace service {

class ReportFeed {
 public:
  explicit ReportFeed(ReportQueue* queue) : queue_(queue) {}
  ~ReportFeed();
  ReportFeed(const ReportFeed&) = delete;
  ReportFeed& operator=(const ReportFeed&) = delete;

  // Flattens a decoded QOS_REP with its identity at the node (run_id,
  // report_no) and keeps its rows until the next Hand.
  void Add(const QOSCSPkg& pkg, int64_t received_us, uint32_t sender_address, uint16_t sender_port,
           int64_t run_id = 0, int64_t report_no = 0);
  // Offers what was added to the queue; answers how many reports the queue
  // refused since the last call.
  [[nodiscard]] size_t Hand();

 private:
  void Offer();

  ReportQueue* queue_;
  RowBuilder builder_;
  RowBlock* block_ = nullptr;
  uint32_t used_ = 0;   // bytes of the block written
  uint32_t begin_ = 0;  // where the rows not yet offered start
  uint32_t pending_ = 0;
  size_t refused_ = 0;
};

}  // namespace service

#endif
