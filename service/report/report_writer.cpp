#include "report/report_writer.h"

#include <chrono>

#include "base/clock.h"
#include "base/service_log.h"

namespace service {

const char* DropReasonLabel(DropReason reason) {
  switch (reason) {
    case DropReason::kQueueFull:
      return "queue_full";
    case DropReason::kSourceLimit:
      return "source_limit";
    case DropReason::kStoreRefused:
      return "store_refused";
    case DropReason::kStopped:
      return "stopped";
  }
  return "other";
}

ReportWriter::ReportWriter(ReportQueue* queue, ReportStore* store, const WriterSettings& settings,
                           MetricsBoard* board, const std::string& prefix)
    : queue_(queue), store_(store), settings_(settings) {
  stored_ = board->Counter(prefix + "_reports_stored_total", "Reports written to the store.", {});
  for (int i = 0; i < kDropReasons; ++i) {
    dropped_[i] = board->Counter(prefix + "_reports_dropped_total",
                                 "Reports received but not stored, by reason.",
                                 {{"reason", DropReasonLabel(static_cast<DropReason>(i))}});
  }
  const std::vector<double> bounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                      0.1,   0.25,   0.5,   1,    2.5,   5};
  write_seconds_ = board->Histogram(prefix + "_store_write_seconds",
                                    "Time to write one batch to the store.", bounds);
  commit_delay_seconds_ = board->Histogram(prefix + "_report_commit_delay_seconds",
                                           "Time from a report's receipt to its commit.", bounds);
  store_up_ = board->Gauge(prefix + "_store_up", "1 while the store takes writes, else 0.", {});
  store_up_->Set(1);
  GaugeSeries* depth = board->Gauge(prefix + "_queue_depth", "Reports waiting for the writer.", {});
  depth->read = [queue] { return static_cast<double>(queue->depth()); };
}

ReportWriter::~ReportWriter() { Stop(); }

void ReportWriter::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ReportWriter::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_deadline_ = SteadySeconds() + settings_.stop_wait_s;
    stopping_.store(true);
  }
  wake_.notify_all();
  queue_->Wake();
  thread_.join();
}

void ReportWriter::CountDrop(DropReason reason, uint64_t n) {
  dropped_[static_cast<int>(reason)]->Add(n);
}

uint64_t ReportWriter::dropped(DropReason reason) const {
  return dropped_[static_cast<int>(reason)]->value.load();
}

void ReportWriter::PauseFor(double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  wake_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
}

void ReportWriter::LogDrops(bool force) {
  uint64_t total = 0;
  for (CounterSeries* series : dropped_) total += series->value.load();
  const double now = SteadySeconds();
  if (total == logged_drops_ || (!force && now - last_drop_log_ < settings_.drop_log_s)) return;
  LogEvent(
      "dropped %llu report(s) since the last count (queue full %llu, source limit %llu, "
      "store refused %llu, stopped %llu in all)",
      static_cast<unsigned long long>(total - logged_drops_),
      static_cast<unsigned long long>(dropped(DropReason::kQueueFull)),
      static_cast<unsigned long long>(dropped(DropReason::kSourceLimit)),
      static_cast<unsigned long long>(dropped(DropReason::kStoreRefused)),
      static_cast<unsigned long long>(dropped(DropReason::kStopped)));
  logged_drops_ = total;
  last_drop_log_ = now;
}

// Writes the batch in hand; false while the store is away.
bool ReportWriter::WriteHeld() {
  const double start = SteadySeconds();
  const StoreResult result = store_->WriteBatch(held_.data(), held_.size());
  if (result.ok()) {
    write_seconds_->Observe(SteadySeconds() - start);
    if (!store_->ConfirmsLater()) {
      const int64_t committed = WallClockMicros();
      for (const ReportRecord& report : held_) {
        commit_delay_seconds_->Observe(static_cast<double>(committed - report.received_us) / 1e6);
      }
      stored_->Add(held_.size());
    }
    if (store_away_) LogEvent("the store takes writes again");
    store_away_ = false;
    store_up_->Set(1);
    backoff_s_ = 0;
    held_.clear();
    return true;
  }
  if (result.kind == StoreResult::kFatal) {
    LogEvent("the store refused %zu report(s), dropped: %s", held_.size(), result.text.c_str());
    CountDrop(DropReason::kStoreRefused, held_.size());
    held_.clear();
    return true;
  }
  if (!store_away_) {
    LogEvent("the store is away, holding %zu report(s) and trying again: %s", held_.size(),
             result.text.c_str());
  }
  store_away_ = true;
  store_up_->Set(0);
  backoff_s_ = backoff_s_ == 0 ? settings_.backoff_first_s : backoff_s_ * 2;
  if (backoff_s_ > settings_.backoff_most_s) backoff_s_ = settings_.backoff_most_s;
  return false;
}

// Counts what a store that confirms later has confirmed or given up on.
void ReportWriter::TakeSettled() {
  uint64_t confirmed = 0;
  uint64_t lost = 0;
  store_->Settle(&confirmed, &lost);
  if (confirmed > 0) stored_->Add(confirmed);
  if (lost > 0) CountDrop(DropReason::kStopped, lost);
}

void ReportWriter::Run() {
  for (;;) {
    TakeSettled();
    const bool stopping = stopping_.load();
    if (held_.empty()) {
      queue_->PopBatch(settings_.batch, stopping ? 0 : settings_.gather_ms, &held_);
      if (held_.empty()) {
        LogDrops(stopping);
        if (stopping) break;
        continue;
      }
    }
    if (WriteHeld()) {
      LogDrops(false);
      continue;
    }
    if (stopping && SteadySeconds() >= stop_deadline_) {
      // The store did not come back in time: what is left cannot be kept.
      size_t lost = held_.size();
      held_.clear();
      std::vector<ReportRecord> rest;
      do {
        queue_->PopBatch(settings_.batch, 0, &rest);
        lost += rest.size();
      } while (!rest.empty());
      CountDrop(DropReason::kStopped, lost);
      LogEvent("stopping while the store is away: %zu report(s) not stored", lost);
      LogDrops(true);
      break;
    }
    // During a stop the pause is short, so the deadline is kept.
    PauseFor(stopping ? 0.1 : backoff_s_);
    LogDrops(false);
  }
  const StoreResult flushed = store_->Flush();
  if (!flushed.ok()) LogEvent("%s", flushed.text.c_str());
  TakeSettled();
  LogDrops(true);
}

}  // namespace service
