// The writers against stores that fail on command: held batches are
// written once the store is back, refused ones are counted, a stop writes
// out the queue or counts what it could not keep, and several writers store
// each report once.
#include "report/report_writer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "report/report_feed.h"
#include "service_wire.h"

namespace {

using service::DropReason;
using service::StoreResult;

constexpr uint32_t kEach = 20000;  // reports of each feed

// The CltID feed f gives its report with Seq `seq`: f's letter, as many
// times as the report's number in the feed says, up to 30.
std::string FeedText(uint16_t f, uint32_t seq) {
  return std::string((seq % kEach) % 31, static_cast<char>('a' + f));
}

class ScriptedStore : public service::ReportStore {
 public:
  StoreResult Open() override { return {}; }
  StoreResult WriteBatch(const service::ReportBatch& batch) override {
    // Held shut, the store lets the queue fill behind it.
    while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    for (const service::ReportRow& report : batch) {
      seqs.push_back(report.seq);
      if (check_rows && report.text(report.clt_id) != FeedText(report.sender_port, report.seq)) {
        ++bad_rows;
      }
    }
    return {};
  }
  StoreResult Flush() override { return {}; }
  void Close() override {}

  std::mutex lock;
  int away = 0;
  bool always_away = false;
  bool refuse_next = false;
  std::atomic<bool> open{true};
  int calls = 0;
  bool check_rows = false;
  int bad_rows = 0;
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

// Receiving threads and writers at once, the queue small enough to refuse:
// every report is stored once or counted as refused, none is stored twice,
// and every row reads back whole.
TEST(ReportWriter, FeedsAndWritersOnThreadsLoseAndRepeatNothing) {
  service::MetricsBoard board;
  service::ReportQueue queue(500, 1 << 20);
  ScriptedStore stores[3];
  // Shut until a feed is refused, so the queue surely fills; open, the
  // writers and the feeds run side by side.
  for (ScriptedStore& store : stores) {
    store.check_rows = true;
    store.open = false;
  }
  service::WriterSettings settings = Fast();
  settings.batch = 64;
  service::ReportWriter writer(&queue, {&stores[0], &stores[1], &stores[2]}, settings, &board, "t");
  writer.Start();
  constexpr int kFeeds = 4;
  size_t refused[kFeeds] = {};
  std::vector<std::thread> feeds;
  for (int f = 0; f < kFeeds; ++f) {
    feeds.emplace_back([&queue, &refused, &stores, f] {
      service::ReportFeed feed(&queue);
      auto pkg = service_test::ZeroPkg();
      for (uint32_t n = 0; n < kEach; ++n) {
        pkg->Head.Seq = static_cast<uint32_t>(f) * kEach + n;
        // Texts of changing length, so rows of changing size share blocks.
        const std::string text = FeedText(static_cast<uint16_t>(f), pkg->Head.Seq);
        memcpy(pkg->Body.QOSRep.CltID, text.c_str(), text.size() + 1);
        feed.Add(*pkg, n, 0x7F000001, static_cast<uint16_t>(f));
        if (n % 32 != 31) continue;
        refused[f] += feed.Hand();
        if (refused[f] > 0) {
          for (ScriptedStore& store : stores) store.open = true;
        }
      }
      refused[f] += feed.Hand();
    });
  }
  for (std::thread& feed : feeds) feed.join();
  writer.Stop();
  std::vector<uint32_t> seqs;
  for (ScriptedStore& store : stores) seqs.insert(seqs.end(), store.seqs.begin(), store.seqs.end());
  std::sort(seqs.begin(), seqs.end());
  size_t all_refused = 0;
  for (size_t r : refused) all_refused += r;
  EXPECT_EQ(std::adjacent_find(seqs.begin(), seqs.end()), seqs.end());
  EXPECT_EQ(seqs.size() + all_refused, size_t{kFeeds} * kEach);
  EXPECT_EQ(writer.stored(), seqs.size());
  EXPECT_GT(all_refused, 0u);
  EXPECT_GT(seqs.size(), 500u);
  for (ScriptedStore& store : stores) EXPECT_EQ(store.bad_rows, 0);
}

// A store that confirms later (a stream): what it has taken is not stored
// until it says so, and what it gave up on at the end counts as dropped, so
// stored + dropped still equals what was queued.
class LaterStore : public service::ReportStore {
 public:
  StoreResult Open() override { return {}; }
  StoreResult WriteBatch(const service::ReportBatch& batch) override {
    std::lock_guard<std::mutex> hold(lock);
    taken += batch.size();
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
