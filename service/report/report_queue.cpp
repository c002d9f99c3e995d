#include "report/report_queue.h"

#include <chrono>

namespace service {

bool ReportQueue::Push(ReportRecord&& record) {
  const size_t size = record.Footprint();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (records_.size() >= most_reports_ || bytes_ + size > most_bytes_) return false;
    bytes_ += size;
    records_.push_back(std::move(record));
  }
  ready_.notify_one();
  return true;
}

void ReportQueue::PopBatch(size_t most, int wait_ms, std::vector<ReportRecord>* out) {
  out->clear();
  std::unique_lock<std::mutex> hold(lock_);
  ready_.wait_for(hold, std::chrono::milliseconds(wait_ms),
                  [this] { return !records_.empty() || woken_; });
  woken_ = false;
  while (!records_.empty() && out->size() < most) {
    bytes_ -= records_.front().Footprint();
    out->push_back(std::move(records_.front()));
    records_.pop_front();
  }
}

void ReportQueue::Wake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    woken_ = true;
  }
  ready_.notify_all();
}

size_t ReportQueue::depth() const {
  std::lock_guard<std::mutex> hold(lock_);
  return records_.size();
}

}  // namespace service
