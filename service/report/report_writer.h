// The writers: threads that take batches from the report queue and write
// them to the store, each through a store of its own (one connection each;
// SQLite and JSON lines have one writer). While the store is away (a
// database restarting, a full disk) a writer holds its batch in hand and
// tries again with a growing pause; the queue fills meanwhile and what does
// not fit is dropped and counted. A stop writes everything queued before
// the writers end, giving a store that is away a bounded time to come back.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_WRITER_H
#define LINKPROBE_SERVICE_REPORT_REPORT_WRITER_H

#include <stddef.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metrics/metrics_board.h"
#include "report/report_queue.h"
#include "report/report_store.h"

namespace service {

struct WriterSettings {
  size_t batch = 1000;      // reports a transaction at most
  int gather_ms = 50;       // how long an idle writer waits for a first report
  double drop_log_s = 10;   // drops are logged at most once in this time
  double stop_wait_s = 10;  // how long a stop waits for a store that is away
  double backoff_first_s = 0.1;
  double backoff_most_s = 5;
};

// Why reports were dropped; a label of the dropped counter. A report with a
// wrong magic is none of the protocol's; the total limit bounds the reports
// of every source together; a duplicate is an exact copy of one stored
// moments before.
enum class DropReason {
  kQueueFull,
  kSourceLimit,
  kStoreRefused,
  kStopped,
  kBadMagic,
  kTotalLimit,
  kDuplicate
};
constexpr int kDropReasons = 7;
const char* DropReasonLabel(DropReason reason);

class ReportWriter {
 public:
  // One writing thread for each store (each opened already). The board
  // gets the writers' series under `prefix` ("qos_node").
  ReportWriter(ReportQueue* queue, const std::vector<ReportStore*>& stores,
               const WriterSettings& settings, MetricsBoard* board, const std::string& prefix);
  ReportWriter(ReportQueue* queue, ReportStore* store, const WriterSettings& settings,
               MetricsBoard* board, const std::string& prefix)
      : ReportWriter(queue, std::vector<ReportStore*>{store}, settings, board, prefix) {}
  ~ReportWriter();

  void Start();
  // Writes out what is queued and ends the threads.
  void Stop();

  // Counts a report that was not queued (any thread).
  void CountDrop(DropReason reason, uint64_t n = 1);
  uint64_t stored() const { return stored_->value.load(); }
  uint64_t dropped(DropReason reason) const;
  // "N dropped (queue full), N (source limit), ...": every reason, for the
  // log.
  std::string DroppedText() const;

 private:
  struct Lane {
    ReportStore* store;
    ReportBatch held;
    bool away = false;
    double backoff_s = 0;
    std::vector<uint64_t> delays;  // a batch's commit delays, by bucket
    std::thread thread;
  };

  void Run(Lane* lane);
  bool WriteHeld(Lane* lane);
  void Stored(Lane* lane, double started);
  void Committed(Lane* lane);
  void Away(Lane* lane, const StoreResult& result);
  void DropEverything(Lane* lane);
  void TakeSettled(Lane* lane);
  void PauseFor(double seconds);
  void LogDrops(bool force);

  ReportQueue* queue_;
  WriterSettings settings_;
  CounterSeries* stored_;
  CounterSeries* dropped_[kDropReasons];
  HistogramSeries* write_seconds_;
  HistogramSeries* commit_delay_seconds_;
  GaugeSeries* store_up_;
  std::vector<std::unique_ptr<Lane>> lanes_;

  std::mutex lock_;  // the fields below
  std::condition_variable wake_;
  int lanes_away_ = 0;
  uint64_t logged_drops_ = 0;
  double last_drop_log_ = 0;
  std::atomic<bool> stopping_{false};
  double stop_deadline_ = 0;
};

}  // namespace service

#endif
