// The one writer against a store that fails on command: held batches are
// written once the store is back, refused ones are counted, and a stop
// writes out the queue or counts what it could not keep.
#include "report/report_writer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using service::DropReason;
using service::StoreResult;

class ScriptedStore : public service::ReportStore {
 public:
  StoreResult Open() override { return {}; }
  StoreResult WriteBatch(const service::ReportRecord* reports, size_t count) override {
    std::lock_guard<std::mutex> hold(lock);
    ++calls;
    if (away > 0) {
      --away;
      return StoreResult::Retry("away");
    }
    if (always_away) return StoreResult::Retry("away");
    if (refuse_next) {
      refuse_next = false;
      return StoreResult::Fatal("refused");
    }
    for (size_t i = 0; i < count; ++i) seqs.push_back(reports[i].seq);
    return {};
  }
  StoreResult Flush() override { return {}; }
  void Close() override {}

  std::mutex lock;
  int away = 0;
  bool always_away = false;
  bool refuse_next = false;
  int calls = 0;
  std::vector<uint32_t> seqs;
};

service::WriterSettings Fast() {
  service::WriterSettings settings;
  settings.batch = 4;
  settings.gather_ms = 1;
  settings.backoff_first_s = 0.001;
  settings.backoff_most_s = 0.002;
  settings.stop_wait_s = 0.05;
  return settings;
}

void Fill(service::ReportQueue* queue, uint32_t from, uint32_t to) {
  for (uint32_t seq = from; seq < to; ++seq) {
    service::ReportRecord record;
    record.seq = seq;
    ASSERT_TRUE(queue->Push(std::move(record)));
  }
}

TEST(ReportWriter, HoldsBatchesWhileTheStoreIsAwayAndLosesNone) {
  service::MetricsBoard board;
  service::ReportQueue queue(100, 1 << 20);
  ScriptedStore store;
  store.away = 5;
  service::ReportWriter writer(&queue, &store, Fast(), &board, "t");
  Fill(&queue, 0, 10);
  writer.Start();
  writer.Stop();
  std::vector<uint32_t> want;
  for (uint32_t seq = 0; seq < 10; ++seq) want.push_back(seq);
  EXPECT_EQ(store.seqs, want);
  EXPECT_EQ(writer.stored(), 10u);
  EXPECT_EQ(board.Value("t_reports_stored_total"), 10);
  EXPECT_EQ(board.Value("t_store_up"), 1);
  EXPECT_GE(store.calls, 5 + 3);
}

TEST(ReportWriter, CountsARefusedBatchAsDropped) {
  service::MetricsBoard board;
  service::ReportQueue queue(100, 1 << 20);
  ScriptedStore store;
  store.refuse_next = true;
  service::ReportWriter writer(&queue, &store, Fast(), &board, "t");
  Fill(&queue, 0, 6);
  writer.Start();
  writer.Stop();
  EXPECT_EQ(writer.dropped(DropReason::kStoreRefused), 4u);
  EXPECT_EQ(store.seqs, (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(board.Value("t_reports_dropped_total", {{"reason", "store_refused"}}), 4);
}

TEST(ReportWriter, AStopWithTheStoreAwayCountsEverythingLeft) {
  service::MetricsBoard board;
  service::ReportQueue queue(100, 1 << 20);
  ScriptedStore store;
  store.always_away = true;
  service::ReportWriter writer(&queue, &store, Fast(), &board, "t");
  Fill(&queue, 0, 9);
  writer.Start();
  writer.Stop();
  EXPECT_TRUE(store.seqs.empty());
  EXPECT_EQ(writer.stored() + writer.dropped(DropReason::kStopped), 9u);
  EXPECT_EQ(writer.dropped(DropReason::kStopped), 9u);
  EXPECT_EQ(queue.depth(), 0u);
  EXPECT_EQ(board.Value("t_store_up"), 0);
}

// A store that confirms later (a stream): what it has taken is not stored
// until it says so, and what it gave up on at the end counts as dropped, so
// stored + dropped still equals what was queued.
class LaterStore : public service::ReportStore {
 public:
  StoreResult Open() override { return {}; }
  StoreResult WriteBatch(const service::ReportRecord*, size_t count) override {
    std::lock_guard<std::mutex> hold(lock);
    taken += count;
    return {};
  }
  StoreResult Flush() override {
    std::lock_guard<std::mutex> hold(lock);
    lost = taken - confirmed;  // the last batches never confirmed
    return StoreResult::Retry("unconfirmed");
  }
  void Close() override {}
  bool ConfirmsLater() const override { return true; }
  void Settle(uint64_t* stored, uint64_t* given_up) override {
    std::lock_guard<std::mutex> hold(lock);
    // Confirms the first eight it took, and nothing after.
    const uint64_t now = taken < 8 ? taken : 8;
    *stored = now - confirmed;
    confirmed = now;
    *given_up = lost;
    lost = 0;
  }

  std::mutex lock;
  uint64_t taken = 0;
  uint64_t confirmed = 0;
  uint64_t lost = 0;
};

TEST(ReportWriter, CountsAsStoredWhatALaterStoreConfirmsAndDropsWhatItGaveUp) {
  service::MetricsBoard board;
  service::ReportQueue queue(100, 1 << 20);
  LaterStore store;
  service::ReportWriter writer(&queue, &store, Fast(), &board, "t");
  Fill(&queue, 0, 11);
  writer.Start();
  writer.Stop();
  EXPECT_EQ(store.taken, 11u);
  EXPECT_EQ(writer.stored(), 8u);
  EXPECT_EQ(writer.dropped(DropReason::kStopped), 3u);
}

}  // namespace
