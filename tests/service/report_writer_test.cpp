// The writers against stores that fail on command: held batches are
// written once the store is back, refused ones are counted, a stop writes
// out the queue or counts what it could not keep, and several writers store
// each report once.
#include "report/report_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

using service::DropReason;
using service::StoreResult;

class ScriptedStore : public service::ReportStore {
 public:
  StoreResult Open() override { return {}; }
  StoreResult WriteBatch(const service::ReportBatch& batch) override {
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
    for (const service::ReportRow& report : batch) seqs.push_back(report.seq);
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

TEST(ReportWriter, SeveralWritersStoreEachReportOnce) {
  service::MetricsBoard board;
  service::ReportQueue queue(1000, 1 << 20);
  ScriptedStore stores[3];
  stores[1].away = 3;
  service::ReportWriter writer(&queue, {&stores[0], &stores[1], &stores[2]}, Fast(), &board, "t");
  writer.Start();
  Fill(&queue, 0, 300);
  writer.Stop();
  std::vector<uint32_t> seqs;
  for (ScriptedStore& store : stores) {
    // Each writer's batches keep the queue's order.
    EXPECT_TRUE(std::is_sorted(store.seqs.begin(), store.seqs.end()));
    seqs.insert(seqs.end(), store.seqs.begin(), store.seqs.end());
  }
  std::sort(seqs.begin(), seqs.end());
  std::vector<uint32_t> want;
  for (uint32_t seq = 0; seq < 300; ++seq) want.push_back(seq);
  EXPECT_EQ(seqs, want);
  EXPECT_EQ(writer.stored(), 300u);
  EXPECT_EQ(board.Value("t_store_up"), 1);
}

}  // namespace
