// The report path of a relay node in one process, without the network:
// receiving threads flatten decoded reports into their rows through a
// ReportFeed and hand them over once per 32, as the datagram loop does; the
// node's ReportWriter takes them from the bounded queue and writes them to
// a store. Counts heap calls (bench/alloc_hook.h) and CPU time per report
// once the path is warm, on each side.
//
//   report_path_bench STORE SIZE REPORTS FEEDS [RATE]
//
// STORE is "null" (a store that reads every row and its texts and keeps
// nothing: the path's own cost) or a path for an SQLite file (the node's
// SQLite store); SIZE is small or large (qos-load's --report-size); RATE,
// reports a second in all, paces the feeds (0, the default: as fast as they
// go, so the queue fills and refuses).
// Prints one JSON line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alloc_hook.h"
#include "metrics/metrics_board.h"
#include "qos-load/load_reports.h"
#include "report/report_feed.h"
#include "report/report_queue.h"
#include "report/report_store.h"
#include "report/report_writer.h"

namespace {

constexpr size_t kDistinct = 256;  // decoded reports each feed goes round
constexpr int kDatagramBatch = 32;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double WallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The main thread waits without spending the CPU the others are measured on.
void Nap() {
  const timespec pause{0, 1000000};
  nanosleep(&pause, nullptr);
}

int64_t WallMicros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Reads every value of every row, as a store that keeps nothing.
class NullStore : public service::ReportStore {
 public:
  service::StoreResult Open() override { return {}; }
  service::StoreResult WriteBatch(const service::ReportBatch& batch) override {
    for (const service::ReportRow& row : batch) {
      seen_ += row.seq + row.text(row.clt_id).size() + row.text(row.server_id).size();
      for (uint32_t i = 0; i < row.item_count; ++i) {
        const service::ItemRow& item = row.items()[i];
        seen_ += static_cast<uint64_t>(item.qos_id) + row.text(item.ints).size() +
                 row.text(item.texts).size() + row.text(item.bytes).size();
      }
    }
    return {};
  }
  service::StoreResult Flush() override { return {}; }
  void Close() override {}
  uint64_t seen() const { return seen_; }

 private:
  uint64_t seen_ = 0;
};

struct FeedCounts {
  int64_t warm_refused = 0;
  int64_t refused = 0;
  int64_t measured = 0;  // reports added in the measured stretch
  int64_t allocations = 0;
  double cpu_s = 0;
};

struct Start {
  std::atomic<int> warm{0};  // feeds done with their warm-up
  std::atomic<bool> go{false};
};

void AddReports(service::ReportFeed* feed, const std::vector<std::unique_ptr<QOSCSPkg>>& packets,
                int thread, int64_t from, int64_t to, double rate, FeedCounts* counts) {
  const double start = WallSeconds();
  for (int64_t n = from; n < to;) {
    if (rate > 0) {
      const double due = start + static_cast<double>(n - from) / rate;
      while (WallSeconds() < due) Nap();
    }
    const int64_t now = WallMicros();
    for (int i = 0; i < kDatagramBatch && n < to; ++i, ++n) {
      feed->Add(*packets[static_cast<size_t>(n) % kDistinct], now, 0x7F000001,
                static_cast<uint16_t>(40000 + thread));
    }
    counts->refused += static_cast<int64_t>(feed->Hand());
  }
}

// One receiving thread: a warm-up, then the measured stretch once every
// feed is warm.
void Feed(service::ReportQueue* queue, qos_load::ReportSize size, int thread, int64_t warm,
          int64_t measured, double rate, Start* start, FeedCounts* counts) {
  std::vector<std::unique_ptr<QOSCSPkg>> packets;
  for (size_t i = 0; i < kDistinct; ++i) {
    packets.push_back(std::make_unique<QOSCSPkg>());
    memset(packets.back().get(), 0, sizeof(QOSCSPkg));
    qos_load::FillReport(size, static_cast<int64_t>(i), thread, 7, &packets.back()->Body.QOSRep);
    packets.back()->Head.Seq = static_cast<uint32_t>(i);
  }
  service::ReportFeed feed(queue);
  AddReports(&feed, packets, thread, 0, warm, rate, counts);
  counts->warm_refused = counts->refused;
  start->warm.fetch_add(1);
  while (!start->go.load()) std::this_thread::yield();
  const AllocCounts before = alloc_counts_thread();
  const double cpu = ThreadCpuSeconds();
  counts->refused = 0;
  AddReports(&feed, packets, thread, warm, warm + measured, rate, counts);
  counts->allocations = alloc_counts_thread().allocations - before.allocations;
  counts->cpu_s = ThreadCpuSeconds() - cpu;
  counts->measured = measured;
}

}  // namespace

int main(int argc, char** argv) {
  qos_load::ReportSize size = qos_load::ReportSize::kSmall;
  if (argc < 5 || !qos_load::ParseReportSize(argv[2], &size)) {
    fprintf(stderr, "usage: report_path_bench null|SQLITE-PATH small|large REPORTS FEEDS\n");
    return 2;
  }
  const std::string target = argv[1];
  const int64_t reports = strtoll(argv[3], nullptr, 10);
  const int feeds = atoi(argv[4]);
  const double rate = argc > 5 ? atof(argv[5]) / feeds : 0;
  std::unique_ptr<service::ReportStore> store;
  NullStore* null_store = nullptr;
  if (target == "null") {
    auto made = std::make_unique<NullStore>();
    null_store = made.get();
    store = std::move(made);
  } else {
    service::StoreSettings settings;
    settings.path = target;
    settings.node = "bench-node";
    store = service::MakeSqliteStore(settings);
  }
  if (!store->Open().ok()) return 1;

  service::MetricsBoard board;
  service::ReportQueue queue(100000, 256u << 20);  // the node's default bounds
  service::WriterSettings writer_settings;
  writer_settings.batch = 5000;
  service::ReportWriter writer(&queue, store.get(), writer_settings, &board, "bench");
  writer.Start();

  std::vector<FeedCounts> counts(static_cast<size_t>(feeds));
  Start start;
  const int64_t share = reports / feeds;
  const int64_t warm = share / 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < feeds; ++t) {
    threads.emplace_back(Feed, &queue, size, t, warm, share - warm, rate, &start,
                         &counts[static_cast<size_t>(t)]);
  }
  // The measured stretch starts with every feed warm and everything they
  // queued stored.
  while (start.warm.load() < feeds) Nap();
  int64_t warm_queued = feeds * warm;
  for (const FeedCounts& c : counts) warm_queued -= c.warm_refused;
  while (static_cast<int64_t>(writer.stored()) < warm_queued) Nap();
  const AllocCounts process_start = alloc_counts_process();
  const double process_cpu = ProcessCpuSeconds();
  const uint64_t stored_start = writer.stored();
  const double wall = WallSeconds();
  start.go.store(true);
  for (std::thread& thread : threads) thread.join();
  int64_t queued = 0;
  for (const FeedCounts& c : counts) queued += c.measured - c.refused;
  while (static_cast<int64_t>(writer.stored() - stored_start) < queued) Nap();
  const AllocCounts process_end = alloc_counts_process();
  const double process_cpu_s = ProcessCpuSeconds() - process_cpu;
  const double wall_s = WallSeconds() - wall;
  const uint64_t stored_measured = writer.stored() - stored_start;
  writer.Stop();
  store->Close();

  int64_t measured = 0, refused = 0, feed_allocations = 0;
  double feed_cpu = 0;
  for (const FeedCounts& c : counts) {
    measured += c.measured;
    refused += c.refused;
    feed_allocations += c.allocations;
    feed_cpu += c.cpu_s;
  }
  const int64_t all_allocations = process_end.allocations - process_start.allocations;
  printf(
      "{\"store\":\"%s\",\"reports\":%lld,\"refused\":%lld,\"measured\":%lld,"
      "\"stored_measured\":%llu,\"feed_allocations_per_report\":%.6f,"
      "\"writer_allocations_per_report\":%.6f,\"process_allocations\":%lld,"
      "\"feed_cpu_us_per_report\":%.3f,\"writer_cpu_us_per_report\":%.3f,\"stored_per_s\":%.0f,"
      "\"checksum\":%llu}\n",
      null_store ? "null" : "sqlite", static_cast<long long>(feeds * share),
      static_cast<long long>(refused), static_cast<long long>(measured),
      static_cast<unsigned long long>(stored_measured),
      static_cast<double>(feed_allocations) / static_cast<double>(measured),
      static_cast<double>(all_allocations - feed_allocations) /
          static_cast<double>(stored_measured ? stored_measured : 1),
      static_cast<long long>(all_allocations), 1e6 * feed_cpu / static_cast<double>(measured),
      1e6 * (process_cpu_s - feed_cpu) / static_cast<double>(stored_measured ? stored_measured : 1),
      static_cast<double>(stored_measured) / wall_s,
      static_cast<unsigned long long>(null_store ? null_store->seen() : 0));
  return 0;
}
