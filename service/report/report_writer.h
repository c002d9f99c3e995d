// The one writer: takes batches from the report queue and writes them to
// the store. While the store is away (a database restarting, a full disk)
// it holds the batch in hand and tries again with a growing pause; the queue
// fills meanwhile and what does not fit is dropped and counted. A stop writes
// everything queued before the writer ends, giving a store that is away a
// bounded time to come back.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_WRITER_H
#define LINKPROBE_SERVICE_REPORT_REPORT_WRITER_H

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "metrics/metrics_board.h"
#include "report/report_queue.h"
#include "report/report_store.h"

namespace service {

struct WriterSettings {
  size_t batch = 1000;      // reports a transaction at most
  int gather_ms = 50;       // how long an incomplete batch waits for more
  double drop_log_s = 10;   // drops are logged at most once in this time
  double stop_wait_s = 10;  // how long a stop waits for a store that is away
  double backoff_first_s = 0.1;
  double backoff_most_s = 5;
};

// Why reports were dropped; a label of the dropped counter.
enum class DropReason { kQueueFull, kSourceLimit, kStoreRefused, kStopped };
constexpr int kDropReasons = 4;
const char* DropReasonLabel(DropReason reason);

class ReportWriter {
 public:
  // The board gets the writer's series under `prefix` ("qos_node").
  ReportWriter(ReportQueue* queue, ReportStore* store, const WriterSettings& settings,
               MetricsBoard* board, const std::string& prefix);
  ~ReportWriter();

  void Start();
  // Writes out what is queued and ends the thread.
  void Stop();

  // Counts a report that was not queued (any thread).
  void CountDrop(DropReason reason, uint64_t n = 1);
  uint64_t stored() const { return stored_->value.load(); }
  uint64_t dropped(DropReason reason) const;

 private:
  void Run();
  bool WriteHeld();
  void TakeSettled();
  void PauseFor(double seconds);
  void LogDrops(bool force);

  ReportQueue* queue_;
  ReportStore* store_;
  WriterSettings settings_;
  CounterSeries* stored_;
  CounterSeries* dropped_[kDropReasons];
  HistogramSeries* write_seconds_;
  HistogramSeries* commit_delay_seconds_;
  GaugeSeries* store_up_;

  std::vector<ReportRecord> held_;
  bool store_away_ = false;
  double backoff_s_ = 0;
  uint64_t logged_drops_ = 0;
  double last_drop_log_ = 0;

  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  double stop_deadline_ = 0;
  std::thread thread_;
};

}  // namespace service

#endif
