// The sink's one worker: fetches messages from the durable consumer, reads
// each as a batch, writes its reports into the store in one transaction and
// acknowledges the message only once they are committed. A message that is
// no batch is counted, logged (at most once an interval) and terminated, so
// it is never delivered again; a message whose batch names another node
// than its subject is refused the same way. While the store is away the
// messages in hand are held, their acknowledgement time renewed, and
// written once it is back; nothing more is fetched meanwhile.
#ifndef LINKPROBE_SERVICE_QOS_SINK_SINK_CONSUMER_H
#define LINKPROBE_SERVICE_QOS_SINK_SINK_CONSUMER_H

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metrics/metrics_board.h"
#include "report/report_store.h"
#include "stream/report_batch.h"

namespace qos_sink {

struct ConsumerSettings {
  std::string prefix = "qos.reports";  // subjects are "<prefix>.<node>"
  int fetch = 64;
  double ack_wait_s = 30;  // the consumer's; held messages are renewed well within it
  double stop_wait_s = 10;
  double log_interval_s = 10;
  double backoff_first_s = 0.1;
  double backoff_most_s = 5;
};

class SinkConsumer {
 public:
  SinkConsumer(natsSubscription* subscription, service::ReportStore* store,
               const ConsumerSettings& settings, service::MetricsBoard* board);
  ~SinkConsumer();

  void Start();
  // Ends after the message in hand (waiting up to stop_wait for a store that
  // is away); what was fetched and not written is handed back.
  void Stop();

  // What a reload may change while running.
  void SetFetch(int messages) { fetch_.store(messages); }
  void SetLogInterval(double seconds) { log_interval_s_.store(seconds); }

  uint64_t acknowledged() const { return acknowledged_->value.load(); }
  uint64_t stored() const { return stored_->value.load(); }
  uint64_t unreadable() const;

 private:
  void Run();
  enum class Written { kYes, kRefused, kStopped };
  void Take(natsMsg* message);
  Written Write(natsMsg* message, const stream::Batch& batch);
  void Refuse(natsMsg* message, stream::BatchFault fault, const std::string& subject);
  void Renew();
  void UpdatePending();
  void Pause(double seconds);
  bool StopDue() const;

  natsSubscription* subscription_;
  service::ReportStore* store_;
  const ConsumerSettings settings_;
  std::atomic<int> fetch_;
  std::atomic<double> log_interval_s_;
  stream::Batch batch_;

  service::CounterSeries* delivered_;
  service::CounterSeries* redelivered_;
  service::CounterSeries* acknowledged_;
  service::CounterSeries* stored_;
  service::CounterSeries* refused_;
  service::CounterSeries* unreadable_[5];
  service::GaugeSeries* pending_;
  service::GaugeSeries* store_up_;
  service::HistogramSeries* write_seconds_;
  service::HistogramSeries* commit_delay_;

  std::vector<natsMsg*> in_hand_;  // fetched, not yet acknowledged or terminated
  bool store_away_ = false;
  double last_renew_ = 0;
  double last_unreadable_log_ = -1e9;
  double last_pending_ = -1e9;

  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};
  double stop_deadline_ = 0;
  std::thread thread_;
};

}  // namespace qos_sink

#endif
