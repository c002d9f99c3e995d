/*
 * Walks a batch's rows range by range, and packs plain records into one block of their own for a
 * batch to point into.
 */
#include "report/report_batch.h"

namespace service {

// Rounds up to whole 8-byte words: 17 bytes get three words, while capacity stays 17.
RowBlock::RowBlock(size_t bytes)
    : capacity(bytes), storage(new uint64_t[(bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t)]) {}

void ReportBatch::Iterator::Settle() {
  while (range_ != last_ && range_->begin == range_->end) ++range_;
  if (range_ == last_) {
    // The end iterator settles to a null row too, so a finished walk compares equal to it.
    row_ = nullptr;
    return;
  }
  const char* base = range_->block->bytes();
  row_ = reinterpret_cast<const ReportRow*>(base + range_->begin);
  end_ = base + range_->end;
}

ReportBatch::Iterator& ReportBatch::Iterator::operator++() {
  row_ = row_->next();
  if (reinterpret_cast<const char*>(row_) >= end_) {
    ++range_;
    Settle();
  }
  return *this;
}

void ReportBatch::Add(const RowRange& range) {
  ranges_.push_back(range);
  reports_ += range.reports;
}

void ReportBatch::Clear() {
  ranges_.clear();
  reports_ = 0;
}

RecordBatch::RecordBatch(const ReportRecord* records, size_t count) {
  // Builds each record twice, first to add up the sizes, then to copy, because the block cannot
  // grow.
  RowBuilder builder;
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    builder.Build(records[i]);
    bytes += builder.size();
  }
  block_ = std::make_unique<RowBlock>(bytes);
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    builder.Build(records[i]);
    builder.CopyTo(block_->bytes() + at);
    at += builder.size();
  }
  batch_.Add(RowRange{block_.get(), 0, static_cast<uint32_t>(at), static_cast<uint32_t>(count)});
}

}  // namespace service
