// The bounded queue between the receiving threads and the writers. Bound by
// count and by the bytes of the queued rows; what would pass either bound
// is refused at once (the caller counts the drop), so a receiving thread
// never waits for the database.
//
// It holds ranges of rows, not single reports: a receiving thread writes
// rows into a block the queue lends it (report_feed.h) and offers the new
// ones once per batch of datagrams; a writer takes ranges up to its batch
// size in one go and gives their blocks back once they are written. So the
// lock is taken once a batch on either side, and in steady state blocks go
// round without an allocation.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_QUEUE_H
#define LINKPROBE_SERVICE_REPORT_REPORT_QUEUE_H

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "report/report_batch.h"
#include "report/report_record.h"

namespace service {

// A block holds this many bytes of rows, unless one report needs more.
constexpr size_t kRowBlockBytes = 256 * 1024;

class ReportQueue {
 public:
  ReportQueue(size_t most_reports, size_t most_bytes)
      : most_reports_(most_reports), most_bytes_(most_bytes) {}
  ~ReportQueue();
  ReportQueue(const ReportQueue&) = delete;
  ReportQueue& operator=(const ReportQueue&) = delete;

  // A block of at least `bytes` for a receiving thread to fill; the caller
  // is one of its users until it calls Release.
  RowBlock* TakeBlock(size_t bytes);
  void Release(RowBlock* block);
  // Queues the `reports` whole rows in [begin, end) of `block`, as many
  // from the front as the bounds let in; answers where the queued ones end
  // (`begin` when none were).
  uint32_t Offer(RowBlock* block, uint32_t begin, uint32_t end, uint32_t reports);

  // Waits up to `wait_ms` for at least one report, then takes up to `most`
  // into `out` (which must be empty).
  void PopBatch(size_t most, int wait_ms, ReportBatch* out);
  // The batch is written or given up: its blocks go back, it is emptied.
  void Finish(ReportBatch* batch);
  // Wakes a waiting PopBatch at once (for a stop).
  void Wake();

  // One report queued on its own; false when it does not fit (for tests and
  // whoever queues reports one at a time, slowly).
  [[nodiscard]] bool Push(const ReportRecord& record);

  size_t depth() const { return depth_.load(std::memory_order_relaxed); }
  // The most reports it holds (it may refuse one sooner, by memory).
  size_t capacity() const { return most_reports_; }

 private:
  // The queued ranges, oldest first, in a ring that only grows.
  void PushRange(const RowRange& range);
  RowRange& Front() { return ring_[head_]; }
  void PopFront();

  const size_t most_reports_;
  const size_t most_bytes_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::vector<RowRange> ring_;
  size_t head_ = 0;
  size_t ranges_ = 0;
  size_t bytes_ = 0;
  std::atomic<size_t> depth_{0};
  bool woken_ = false;
  std::vector<RowBlock*> spare_;  // blocks given back, for the next TakeBlock
};

}  // namespace service

#endif
