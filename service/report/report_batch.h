// Where the rows of queued reports lie, and what a writer hands a store.
// Rows are written into blocks of memory that the queue lends out and takes
// back; a range is a run of whole rows in one block. A batch is a list of
// ranges in arrival order, read by a store one report at a time.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_BATCH_H
#define LINKPROBE_SERVICE_REPORT_REPORT_BATCH_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "report/report_record.h"
#include "report/report_rows.h"

namespace service {

struct RowBlock {
  explicit RowBlock(size_t bytes);
  // The receiving thread that fills it, and every range of it that is
  // queued or in a writer's hands; the last to let go gives it back.
  std::atomic<int> users{0};
  size_t capacity;
  std::unique_ptr<uint64_t[]> storage;  // 8-aligned, as rows are
  char* bytes() { return reinterpret_cast<char*>(storage.get()); }
  const char* bytes() const { return reinterpret_cast<const char*>(storage.get()); }
};

struct RowRange {
  RowBlock* block;
  uint32_t begin;  // byte offsets in the block
  uint32_t end;
  uint32_t reports;
};

class ReportBatch {
 public:
  class Iterator {
   public:
    Iterator(const RowRange* range, const RowRange* last) : range_(range), last_(last) { Settle(); }
    const ReportRow& operator*() const { return *row_; }
    const ReportRow* operator->() const { return row_; }
    Iterator& operator++();
    bool operator!=(const Iterator& other) const {
      return range_ != other.range_ || row_ != other.row_;
    }

   private:
    void Settle();  // onto the first row of the range, skipping empty ones
    const RowRange* range_;
    const RowRange* last_;
    const ReportRow* row_ = nullptr;
    const char* end_ = nullptr;
  };

  size_t size() const { return reports_; }
  bool empty() const { return reports_ == 0; }
  Iterator begin() const { return {ranges_.data(), ranges_.data() + ranges_.size()}; }
  Iterator end() const {
    return {ranges_.data() + ranges_.size(), ranges_.data() + ranges_.size()};
  }
  const std::vector<RowRange>& ranges() const { return ranges_; }

  void Add(const RowRange& range);
  // Forgets the ranges; their blocks are the queue's to take back first.
  void Clear();

 private:
  std::vector<RowRange> ranges_;  // kept from batch to batch
  size_t reports_ = 0;
};

// Reports in their plain form made into a batch of their own (for whoever
// holds ReportRecords: tests, a receiver of records from elsewhere).
class RecordBatch {
 public:
  RecordBatch(const ReportRecord* records, size_t count);
  const ReportBatch& batch() const { return batch_; }

 private:
  std::unique_ptr<RowBlock> block_;
  ReportBatch batch_;
};

}  // namespace service

#endif
