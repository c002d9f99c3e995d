#include "report/report_queue.h"

#include <chrono>

namespace service {
namespace {

// Blocks kept for reuse at most (8 MB: a batch of 5000 large reports); more
// are freed, so a burst that filled the queue does not keep its memory.
constexpr size_t kSpareBlocksMost = 32;

const ReportRow* RowAt(const RowBlock* block, uint32_t offset) {
  return reinterpret_cast<const ReportRow*>(block->bytes() + offset);
}

// Where the first `count` rows from `begin` end.
uint32_t SkipRows(const RowBlock* block, uint32_t begin, size_t count) {
  uint32_t at = begin;
  for (size_t i = 0; i < count; ++i) at += RowAt(block, at)->row_bytes;
  return at;
}

}  // namespace

ReportQueue::~ReportQueue() {
  while (ranges_ > 0) {
    Release(Front().block);
    PopFront();
  }
  for (RowBlock* block : spare_) delete block;
}

RowBlock* ReportQueue::TakeBlock(size_t bytes) {
  RowBlock* block = nullptr;
  if (bytes <= kRowBlockBytes) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!spare_.empty()) {
        block = spare_.back();
        spare_.pop_back();
      }
    }
    if (!block) block = new RowBlock(kRowBlockBytes);
  } else {
    block = new RowBlock(bytes);
  }
  block->users.store(1, std::memory_order_relaxed);
  return block;
}

void ReportQueue::Release(RowBlock* block) {
  if (block->users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (block->capacity == kRowBlockBytes && spare_.size() < kSpareBlocksMost) {
      spare_.push_back(block);
      return;
    }
  }
  delete block;
}

uint32_t ReportQueue::Offer(RowBlock* block, uint32_t begin, uint32_t end, uint32_t reports) {
  if (reports == 0) return begin;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t depth = depth_.load(std::memory_order_relaxed);
    const size_t room_reports = most_reports_ > depth ? most_reports_ - depth : 0;
    const size_t room_bytes = most_bytes_ > bytes_ ? most_bytes_ - bytes_ : 0;
    uint32_t cut = end;
    uint32_t taken = reports;
    if (reports > room_reports || end - begin > room_bytes) {
      // Only the rows from the front that fit.
      cut = begin;
      taken = 0;
      while (cut < end && taken < room_reports) {
        const uint32_t size = RowAt(block, cut)->row_bytes;
        if (cut - begin + size > room_bytes) break;
        cut += size;
        ++taken;
      }
      if (taken == 0) return begin;
    }
    PushRange(RowRange{block, begin, cut, taken});
    bytes_ += cut - begin;
    depth_.store(depth + taken, std::memory_order_relaxed);
    end = cut;
  }
  ready_.notify_one();
  return end;
}

void ReportQueue::PushRange(const RowRange& range) {
  if (ranges_ > 0) {
    // Rows that follow the newest range in the same block join it.
    RowRange& newest = ring_[(head_ + ranges_ - 1) % ring_.size()];
    if (newest.block == range.block && newest.end == range.begin) {
      newest.end = range.end;
      newest.reports += range.reports;
      return;
    }
  }
  if (ranges_ == ring_.size()) {
    std::vector<RowRange> grown(ring_.empty() ? 64 : 2 * ring_.size());
    for (size_t i = 0; i < ranges_; ++i) grown[i] = ring_[(head_ + i) % ring_.size()];
    ring_.swap(grown);
    head_ = 0;
  }
  range.block->users.fetch_add(1, std::memory_order_relaxed);
  ring_[(head_ + ranges_) % ring_.size()] = range;
  ++ranges_;
}

void ReportQueue::PopFront() {
  head_ = (head_ + 1) % ring_.size();
  --ranges_;
}

void ReportQueue::PopBatch(size_t most, int wait_ms, ReportBatch* out) {
  std::unique_lock<std::mutex> hold(lock_);
  ready_.wait_for(hold, std::chrono::milliseconds(wait_ms),
                  [this] { return ranges_ > 0 || woken_; });
  woken_ = false;
  size_t taken = 0;
  while (ranges_ > 0 && out->size() < most) {
    RowRange& front = Front();
    const size_t room = most - out->size();
    if (front.reports <= room) {
      // The range's hold on its block passes to the batch.
      out->Add(front);
      bytes_ -= front.end - front.begin;
      taken += front.reports;
      PopFront();
      continue;
    }
    // The first `room` rows; the rest stay queued and keep a hold of their own.
    const uint32_t cut = SkipRows(front.block, front.begin, room);
    front.block->users.fetch_add(1, std::memory_order_relaxed);
    out->Add(RowRange{front.block, front.begin, cut, static_cast<uint32_t>(room)});
    bytes_ -= cut - front.begin;
    taken += room;
    front.begin = cut;
    front.reports -= static_cast<uint32_t>(room);
  }
  depth_.store(depth_.load(std::memory_order_relaxed) - taken, std::memory_order_relaxed);
}

void ReportQueue::Finish(ReportBatch* batch) {
  for (const RowRange& range : batch->ranges()) Release(range.block);
  batch->Clear();
}

void ReportQueue::Wake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    woken_ = true;
  }
  ready_.notify_all();
}

bool ReportQueue::Push(const ReportRecord& record) {
  RowBuilder builder;
  builder.Build(record);
  // A block of its own size, freed once the report is written.
  RowBlock* block = new RowBlock(builder.size());
  block->users.store(1, std::memory_order_relaxed);
  builder.CopyTo(block->bytes());
  const uint32_t size = static_cast<uint32_t>(builder.size());
  const bool queued = Offer(block, 0, size, 1) == size;
  Release(block);
  return queued;
}

}  // namespace service
