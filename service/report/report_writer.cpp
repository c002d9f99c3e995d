/*
 * Moves reports from the queue to the stores, one thread and one batch in hand for each store, and
 * keeps the metrics of that work. Run is the thread's loop: it takes a batch when it holds none,
 * passes it to WriteHeld, and after a retry answer keeps the same batch until it is stored,
 * refused or given up at the stop's deadline. The lanes share the queue, the counters and, under
 * lock_, the number of lanes away and the drop total last logged. Stop sets the deadline and the
 * flag, wakes the waiting threads and joins them.
 */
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
    case DropReason::kBadMagic:
      return "bad_magic";
    case DropReason::kTotalLimit:
      return "total_limit";
    case DropReason::kDuplicate:
      return "duplicate";
  }
  return "other";
}

ReportWriter::ReportWriter(ReportQueue* queue, const std::vector<ReportStore*>& stores,
                           const WriterSettings& settings, MetricsBoard* board,
                           const std::string& prefix)
    : queue_(queue), settings_(settings) {
  stored_ = board->Counter(prefix + "_reports_stored_total", "Reports written to the store.", {});
  // The enum's values index dropped_, so kDropReasons must grow with DropReason, or a new reason
  // would index past the array.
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
  // The depth is read from the queue whenever the gauge is asked, so the queue must live as long
  // as the board may ask.
  depth->read = [queue] { return static_cast<double>(queue->depth()); };
  board
      ->Gauge(prefix + "_queue_capacity",
              "Reports the queue holds at most (queue_reports; queue_bytes may refuse one sooner).",
              {})
      ->Set(static_cast<double>(queue->capacity()));
  for (ReportStore* store : stores) {
    lanes_.push_back(std::make_unique<Lane>());
    lanes_.back()->store = store;
    // One slot more than there are bounds, for the delays above the last one, 5 s.
    lanes_.back()->delays.assign(bounds.size() + 1, 0);
  }
}

ReportWriter::~ReportWriter() { Stop(); }

void ReportWriter::Start() {
  for (auto& lane : lanes_) {
    Lane* one = lane.get();
    one->thread = std::thread([this, one] { Run(one); });
  }
}

void ReportWriter::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The deadline is set before the flag, so a writer that sees the flag set can read the
    // deadline without the lock. Holding the lock here keeps a writer in PauseFor from missing the
    // wake between its test of the flag and its sleep.
    stop_deadline_ = SteadySeconds() + settings_.stop_wait_s;
    stopping_.store(true);
  }
  wake_.notify_all();
  queue_->Wake();
  for (auto& lane : lanes_) {
    // The destructor calls Stop again after an explicit one; threads already joined are passed
    // over.
    if (lane->thread.joinable()) lane->thread.join();
  }
}

void ReportWriter::CountDrop(DropReason reason, uint64_t n) {
  dropped_[static_cast<int>(reason)]->Add(n);
}

uint64_t ReportWriter::dropped(DropReason reason) const {
  return dropped_[static_cast<int>(reason)]->value.load();
}

std::string ReportWriter::DroppedText() const {
  std::string text;
  for (int i = 0; i < kDropReasons; ++i) {
    std::string words = DropReasonLabel(static_cast<DropReason>(i));
    for (char& c : words) c = c == '_' ? ' ' : c;
    text += (i == 0 ? "" : ", ") + std::to_string(dropped_[i]->value.load()) +
            (i == 0 ? " dropped (" : " (") + words + ")";
  }
  return text;
}

void ReportWriter::PauseFor(double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  // The flag ends the wait early, so a long back-off does not hold up a stop.
  wake_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
}

// Any writer may log; the lock keeps one count from being logged twice.
void ReportWriter::LogDrops(bool force) {
  uint64_t total = 0;
  for (CounterSeries* series : dropped_) total += series->value.load();
  std::lock_guard<std::mutex> hold(lock_);
  const double now = SteadySeconds();
  // The total was summed before the lock was taken, so another writer may have logged a higher one
  // meanwhile; the first test then returns, where the unsigned subtraction below would wrap. Force
  // skips the time limit but still logs nothing without new drops.
  if (total <= logged_drops_ || (!force && now - last_drop_log_ < settings_.drop_log_s)) return;
  LogWarning("dropped %llu report(s) since the last count; in all %s",
             static_cast<unsigned long long>(total - logged_drops_), DroppedText().c_str());
  logged_drops_ = total;
  last_drop_log_ = now;
}

// The batch's commit delays and its count.
void ReportWriter::Committed(Lane* lane) {
  // One commit time serves the whole batch, so the delays differ only by receipt: a report
  // received 250000 microseconds earlier counts as 0.25 s.
  const int64_t committed = WallClockMicros();
  double total = 0;
  for (const ReportRow& report : lane->held) {
    const double delay = static_cast<double>(committed - report.received_us) / 1e6;
    ++lane->delays[commit_delay_seconds_->BucketOf(delay)];
    total += delay;
  }
  // The buckets are gathered in the lane and added in one call, then zeroed for the next batch at
  // the same length.
  commit_delay_seconds_->AddCounts(lane->delays.data(), total);
  lane->delays.assign(lane->delays.size(), 0);
  stored_->Add(lane->held.size());
}

// A batch committed: its timings, its count, and the store back if it was
// away.
void ReportWriter::Stored(Lane* lane, double started) {
  write_seconds_->Observe(SteadySeconds() - started);
  // A store that confirms later counts its reports as it confirms them.
  if (!lane->store->ConfirmsLater()) Committed(lane);
  lane->backoff_s = 0;
  if (!lane->away) return;
  lane->away = false;
  std::lock_guard<std::mutex> hold(lock_);
  // The gauge speaks for all lanes together: it goes back to 1 only when the last lane that was
  // away has written again.
  if (--lanes_away_ == 0) {
    LogEvent("the store takes writes again");
    store_up_->Set(1);
  }
}

void ReportWriter::Away(Lane* lane, const StoreResult& result) {
  if (!lane->away) {
    lane->away = true;
    std::lock_guard<std::mutex> hold(lock_);
    // Only the first lane to lose its store logs it; lane->away keeps a lane's repeated failures
    // from being counted twice.
    if (lanes_away_++ == 0) {
      LogError("the store is away, holding %zu report(s) and trying again: %s", lane->held.size(),
               result.text.c_str());
      store_up_->Set(0);
    }
  }
  // With the default settings the pauses run 0.1, 0.2, 0.4, 0.8, 1.6, 3.2 and then 5 s, until a
  // write succeeds and Stored sets the back-off to 0.
  lane->backoff_s = lane->backoff_s == 0 ? settings_.backoff_first_s : lane->backoff_s * 2;
  if (lane->backoff_s > settings_.backoff_most_s) lane->backoff_s = settings_.backoff_most_s;
}

// Writes the batch in hand; false while the store is away.
bool ReportWriter::WriteHeld(Lane* lane) {
  const double started = SteadySeconds();
  const StoreResult result = lane->store->WriteBatch(lane->held);
  if (result.ok()) {
    Stored(lane, started);
    // Stored reads the batch for its delays and its count, so it has to run before the batch is
    // handed to Finish.
    queue_->Finish(&lane->held);
    return true;
  }
  if (result.kind == StoreResult::kFatal) {
    LogError("the store refused %zu report(s), dropped: %s", lane->held.size(),
             result.text.c_str());
    CountDrop(DropReason::kStoreRefused, lane->held.size());
    queue_->Finish(&lane->held);
    // True although nothing was stored: the batch is done with, and Run goes on to the next one
    // instead of pausing.
    return true;
  }
  Away(lane, result);
  return false;
}

// The store did not come back before the stop's deadline: what this writer
// holds and what is queued cannot be kept.
void ReportWriter::DropEverything(Lane* lane) {
  size_t lost = lane->held.size();
  queue_->Finish(&lane->held);
  for (;;) {
    // A wait of 0 takes only what is queued now; the first empty batch ends the loop.
    queue_->PopBatch(settings_.batch, 0, &lane->held);
    if (lane->held.empty()) break;
    lost += lane->held.size();
    queue_->Finish(&lane->held);
  }
  CountDrop(DropReason::kStopped, lost);
  LogError("stopping while the store is away: %zu report(s) not stored", lost);
  LogDrops(true);
}

// Counts what a store that confirms later has confirmed or given up on.
void ReportWriter::TakeSettled(Lane* lane) {
  uint64_t confirmed = 0;
  uint64_t lost = 0;
  // Settle tells what changed since its last call, so each answer is added once. Stores that
  // confirm in WriteBatch report zeros here, having been counted in Committed.
  lane->store->Settle(&confirmed, &lost);
  if (confirmed > 0) stored_->Add(confirmed);
  if (lost > 0) CountDrop(DropReason::kStopped, lost);
}

void ReportWriter::Run(Lane* lane) {
  for (;;) {
    TakeSettled(lane);
    // Read once, before the pop: the loop ends on an empty queue only if that pop came after the
    // flag was seen, so reports queued before the stop are not left behind.
    const bool stopping = stopping_.load();
    if (lane->held.empty()) {
      queue_->PopBatch(settings_.batch, stopping ? 0 : settings_.gather_ms, &lane->held);
      if (lane->held.empty()) {
        LogDrops(stopping);
        if (stopping) break;
        continue;
      }
    }
    if (WriteHeld(lane)) {
      LogDrops(false);
      continue;
    }
    // Tested only after a failed write, so a store that keeps taking batches drains the queue even
    // past the deadline.
    if (stopping && SteadySeconds() >= stop_deadline_) {
      DropEverything(lane);
      break;
    }
    // During a stop the pause is short, so the deadline is kept.
    PauseFor(stopping ? 0.1 : lane->backoff_s);
    LogDrops(false);
  }
  const StoreResult flushed = lane->store->Flush();
  if (!flushed.ok()) LogError("%s", flushed.text.c_str());
  // The flush may have confirmed the last reports or given up on them, so they are counted once
  // more after it.
  TakeSettled(lane);
}

}  // namespace service
