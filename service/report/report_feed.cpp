#include "report/report_feed.h"

namespace service {

ReportFeed::~ReportFeed() {
  Offer();
  if (block_) queue_->Release(block_);
}

void ReportFeed::Add(const QOSCSPkg& pkg, int64_t received_us, uint32_t sender_address,
                     uint16_t sender_port, int64_t run_id, int64_t report_no) {
  builder_.Build(pkg, received_us, sender_address, sender_port);
  builder_.SetIdentity(run_id, report_no);
  const size_t size = builder_.size();
  if (!block_ || block_->capacity - used_ < size) {
    // The rows so far go first, so the queue keeps the order of arrival.
    Offer();
    if (block_) queue_->Release(block_);
    block_ = queue_->TakeBlock(size);
    used_ = 0;
    begin_ = 0;
  }
  builder_.CopyTo(block_->bytes() + used_);
  used_ += static_cast<uint32_t>(size);
  ++pending_;
}

void ReportFeed::Offer() {
  if (pending_ == 0) return;
  const uint32_t cut = queue_->Offer(block_, begin_, used_, pending_);
  // What was refused is written over by the next rows.
  uint32_t queued = pending_;
  if (cut != used_) {
    queued = 0;
    for (uint32_t at = begin_; at < cut; ++queued) {
      at += reinterpret_cast<const ReportRow*>(block_->bytes() + at)->row_bytes;
    }
  }
  refused_ += pending_ - queued;
  used_ = cut;
  begin_ = cut;
  pending_ = 0;
}

size_t ReportFeed::Hand() {
  Offer();
  const size_t refused = refused_;
  refused_ = 0;
  return refused;
}

}  // namespace service
