// The bounded queue between the receiving threads and the one writer. Bound
// by count and by memory; a push past either bound is refused at once (the
// caller counts the drop), so a receiving thread never waits for the
// database.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_QUEUE_H
#define LINKPROBE_SERVICE_REPORT_REPORT_QUEUE_H

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "report/report_record.h"

namespace service {

class ReportQueue {
 public:
  ReportQueue(size_t most_reports, size_t most_bytes)
      : most_reports_(most_reports), most_bytes_(most_bytes) {}

  // False when the queue is full; the record is left with the caller.
  [[nodiscard]] bool Push(ReportRecord&& record);
  // Waits up to `wait_ms` for at least one record, then takes up to `most`.
  void PopBatch(size_t most, int wait_ms, std::vector<ReportRecord>* out);
  // Wakes a waiting PopBatch at once (for a stop).
  void Wake();

  size_t depth() const;
  // The most records it holds (it may refuse one sooner, by memory).
  size_t capacity() const { return most_reports_; }

 private:
  const size_t most_reports_;
  const size_t most_bytes_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<ReportRecord> records_;
  size_t bytes_ = 0;
  bool woken_ = false;
};

}  // namespace service

#endif
