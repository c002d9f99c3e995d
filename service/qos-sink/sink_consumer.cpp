#include "qos-sink/sink_consumer.h"

#include <chrono>

#include "base/clock.h"
#include "base/service_log.h"
#include "stream/stream_link.h"

namespace qos_sink {
namespace {

using service::LogEvent;
using service::SteadySeconds;
using stream::BatchFault;

constexpr int kFaults = 5;

const std::vector<double> kSecondsBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                            0.1,   0.25,   0.5,   1,    2.5,   5};

}  // namespace

SinkConsumer::SinkConsumer(natsSubscription* subscription, service::ReportStore* store,
                           const ConsumerSettings& settings, service::MetricsBoard* board)
    : subscription_(subscription),
      store_(store),
      settings_(settings),
      fetch_(settings.fetch),
      log_interval_s_(settings.log_interval_s) {
  delivered_ = board->Counter("qos_sink_messages_delivered_total",
                              "Messages the consumer delivered to this sink.", {});
  redelivered_ =
      board->Counter("qos_sink_messages_redelivered_total",
                     "Messages delivered to this sink that had been delivered before.", {});
  acknowledged_ = board->Counter("qos_sink_messages_acknowledged_total",
                                 "Messages acknowledged once their reports were committed.", {});
  stored_ = board->Counter("qos_sink_reports_stored_total",
                           "Reports of committed batches (one already stored is kept once).", {});
  refused_ = board->Counter("qos_sink_batches_refused_total",
                            "Batches the store refused; their messages go again later.", {});
  for (int i = 1; i < kFaults; ++i) {
    unreadable_[i] = board->Counter(
        "qos_sink_messages_unreadable_total", "Messages that were no batch, terminated.",
        {{"reason", stream::BatchFaultLabel(static_cast<BatchFault>(i))}});
  }
  unreadable_[0] = nullptr;
  pending_ = board->Gauge("qos_sink_consumer_pending",
                          "Messages of the stream the consumer has not delivered yet.", {});
  store_up_ = board->Gauge("qos_sink_store_up", "1 while the store takes writes, else 0.", {});
  store_up_->Set(1);
  write_seconds_ = board->Histogram("qos_sink_store_write_seconds",
                                    "Time to write one batch to the store.", kSecondsBounds);
  commit_delay_ =
      board->Histogram("qos_sink_report_commit_delay_seconds",
                       "Time from a report's receipt at its node to its commit.", kSecondsBounds);
}

SinkConsumer::~SinkConsumer() { Stop(); }

void SinkConsumer::Start() {
  thread_ = std::thread([this] { Run(); });
}

void SinkConsumer::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_deadline_ = SteadySeconds() + settings_.stop_wait_s;
    stopping_.store(true);
  }
  wake_.notify_all();
  thread_.join();
}

uint64_t SinkConsumer::unreadable() const {
  uint64_t total = 0;
  for (int i = 1; i < kFaults; ++i) total += unreadable_[i]->value.load();
  return total;
}

bool SinkConsumer::StopDue() const { return stopping_.load() && SteadySeconds() >= stop_deadline_; }

void SinkConsumer::Pause(double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  wake_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
}

void SinkConsumer::UpdatePending() {
  const double now = SteadySeconds();
  if (now - last_pending_ < 2) return;
  last_pending_ = now;
  jsConsumerInfo* info = nullptr;
  if (natsSubscription_GetConsumerInfo(&info, subscription_, nullptr, nullptr) == NATS_OK) {
    pending_->Set(static_cast<double>(info->NumPending));
  }
  jsConsumerInfo_Destroy(info);
}

void SinkConsumer::Run() {
  double last_fetch_log = -1e9;
  while (!stopping_.load()) {
    natsMsgList list = {nullptr, 0};
    const natsStatus status =
        natsSubscription_Fetch(&list, subscription_, fetch_.load(), 1000, nullptr);
    if (status == NATS_TIMEOUT) {
      UpdatePending();
      continue;
    }
    if (status != NATS_OK) {
      // The servers away, or the consumer being moved: the client
      // reconnects by itself.
      if (SteadySeconds() - last_fetch_log >= log_interval_s_.load()) {
        last_fetch_log = SteadySeconds();
        LogEvent("cannot fetch from the stream (%s); trying again",
                 stream::LastNatsError(status).c_str());
      }
      natsMsgList_Destroy(&list);
      Pause(settings_.backoff_most_s / 5);
      continue;
    }
    in_hand_.assign(list.Msgs, list.Msgs + list.Count);
    for (int i = 0; i < list.Count; ++i) list.Msgs[i] = nullptr;
    natsMsgList_Destroy(&list);
    while (!in_hand_.empty()) {
      Take(in_hand_.front());
      in_hand_.erase(in_hand_.begin());
    }
  }
}

// Answers one message: written and acknowledged, terminated when it is no
// batch, handed back when the store refused it or a stop came first.
void SinkConsumer::Take(natsMsg* message) {
  delivered_->Add();
  jsMsgMetaData* meta = nullptr;
  if (natsMsg_GetMetaData(&meta, message) == NATS_OK) {
    if (meta->NumDelivered > 1) redelivered_->Add();
    pending_->Set(static_cast<double>(meta->NumPending));
  }
  jsMsgMetaData_Destroy(meta);
  const std::string subject = natsMsg_GetSubject(message);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(message));
  BatchFault fault =
      stream::ReadBatch(data, static_cast<size_t>(natsMsg_GetDataLength(message)), &batch_);
  // A node may publish only as itself: the name in its batch is its
  // subject's, so one node cannot take another's report identities.
  const std::string own = settings_.prefix + ".";
  if (fault == BatchFault::kNone &&
      (subject.compare(0, own.size(), own) != 0 || subject.substr(own.size()) != batch_.node)) {
    fault = BatchFault::kWrongNode;
  }
  if (fault != BatchFault::kNone) {
    Refuse(message, fault, subject);
  } else {
    switch (Write(message, batch_)) {
      case Written::kYes:
        break;
      case Written::kRefused:
        // Not at once: a store that refuses one batch would refuse it
        // again straight away.
        natsMsg_NakWithDelay(message, 5000, nullptr);
        break;
      case Written::kStopped:
        natsMsg_Nak(message, nullptr);
        break;
    }
  }
  natsMsg_Destroy(message);
}

void SinkConsumer::Refuse(natsMsg* message, BatchFault fault, const std::string& subject) {
  unreadable_[static_cast<int>(fault)]->Add();
  natsMsg_Term(message, nullptr);
  const double now = SteadySeconds();
  if (now - last_unreadable_log_ < log_interval_s_.load()) return;
  last_unreadable_log_ = now;
  LogEvent("a message on %s is no batch of reports (%s, %d bytes); terminated, %llu so far",
           subject.c_str(), stream::BatchFaultLabel(fault), natsMsg_GetDataLength(message),
           static_cast<unsigned long long>(unreadable()));
}

// Renews the acknowledgement time of every message in hand, so a long wait
// for the store does not hand them to another sink meanwhile.
void SinkConsumer::Renew() {
  const double now = SteadySeconds();
  if (now - last_renew_ < settings_.ack_wait_s / 3) return;
  last_renew_ = now;
  for (natsMsg* held : in_hand_) natsMsg_InProgress(held, nullptr);
}

// Writes the batch until the store takes it, refuses it, or a stop comes
// while it is away.
SinkConsumer::Written SinkConsumer::Write(natsMsg* message, const stream::Batch& batch) {
  double backoff = 0;
  last_renew_ = SteadySeconds();
  for (;;) {
    const double start = SteadySeconds();
    const service::StoreResult result =
        store_->WriteBatch(batch.reports.data(), batch.reports.size());
    if (result.ok()) {
      write_seconds_->Observe(SteadySeconds() - start);
      const int64_t committed = service::WallClockMicros();
      for (const service::ReportRecord& report : batch.reports) {
        commit_delay_->Observe(static_cast<double>(committed - report.received_us) / 1e6);
      }
      stored_->Add(batch.reports.size());
      natsMsg_Ack(message, nullptr);
      acknowledged_->Add();
      if (store_away_) LogEvent("the store takes writes again");
      store_away_ = false;
      store_up_->Set(1);
      return Written::kYes;
    }
    if (result.kind == service::StoreResult::kFatal) {
      refused_->Add();
      LogEvent("the store refused a batch of %zu report(s) from %s; it goes again later: %s",
               batch.reports.size(), batch.node.c_str(), result.text.c_str());
      return Written::kRefused;
    }
    if (!store_away_) {
      LogEvent("the store is away, holding %zu message(s) and trying again: %s", in_hand_.size(),
               result.text.c_str());
    }
    store_away_ = true;
    store_up_->Set(0);
    if (StopDue()) {
      LogEvent("stopping while the store is away: %zu message(s) handed back to the stream",
               in_hand_.size());
      for (size_t i = 1; i < in_hand_.size(); ++i) natsMsg_Nak(in_hand_[i], nullptr);
      for (size_t i = 1; i < in_hand_.size(); ++i) natsMsg_Destroy(in_hand_[i]);
      in_hand_.resize(1);
      return Written::kStopped;
    }
    Renew();
    backoff = backoff == 0 ? settings_.backoff_first_s : backoff * 2;
    if (backoff > settings_.backoff_most_s) backoff = settings_.backoff_most_s;
    Pause(stopping_.load() ? 0.1 : backoff);
  }
}

}  // namespace qos_sink
