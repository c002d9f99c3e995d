// The service's counters and gauges, kept as plain atomics that any thread
// updates without a lock. The metrics endpoint (metrics_http.h) reads the
// board at each scrape. Series are made at start (and on a reload) and live
// as long as the board; their addresses never change. A series retired (a
// relay node taken out of the settings) leaves the scrape but keeps its
// memory, since a scrape may be reading it; made again, it comes back.
#ifndef LINKPROBE_SERVICE_METRICS_METRICS_BOARD_H
#define LINKPROBE_SERVICE_METRICS_METRICS_BOARD_H

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace service {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

struct CounterSeries {
  MetricLabels labels;
  bool retired = false;  // under the board's lock
  std::atomic<uint64_t> value{0};
  void Add(uint64_t n = 1) { value.fetch_add(n, std::memory_order_relaxed); }
};

struct GaugeSeries {
  MetricLabels labels;
  bool retired = false;  // under the board's lock
  std::atomic<double> value{0};
  std::function<double()> read;  // when set, read at each scrape instead
  void Set(double v) { value.store(v, std::memory_order_relaxed); }
};

// Observed by any thread (the writers); read by the scrape.
struct HistogramSeries {
  MetricLabels labels;
  std::vector<double> bounds;                 // upper bounds, ascending; +Inf is implied
  std::deque<std::atomic<uint64_t>> buckets;  // one per bound, and +Inf last
  std::atomic<uint64_t> count{0};
  std::atomic<double> sum{0};
  void Observe(double value);
  // Where `value` falls: the index of its bucket.
  size_t BucketOf(double value) const;
  // Many observations at once, counted by the caller per bucket
  // (bounds.size() + 1 counts), with their sum.
  void AddCounts(const uint64_t* counts, double total);
};

enum class MetricKind { kCounter, kGauge, kHistogram };

struct MetricFamilyView {
  std::string name;
  std::string help;
  MetricKind kind;
  std::vector<const CounterSeries*> counters;
  std::vector<const GaugeSeries*> gauges;
  std::vector<const HistogramSeries*> histograms;
};

class MetricsBoard {
 public:
  CounterSeries* Counter(const std::string& name, const std::string& help, MetricLabels labels);
  GaugeSeries* Gauge(const std::string& name, const std::string& help, MetricLabels labels);
  HistogramSeries* Histogram(const std::string& name, const std::string& help,
                             std::vector<double> bounds, MetricLabels labels = {});
  // Takes the counter or gauge series out of the scrape until it is made
  // again.
  void Retire(const std::string& name, const MetricLabels& labels);
  // Every family as it stands, retired series left out; for the scrape.
  std::vector<MetricFamilyView> Snapshot() const;
  // The value of one counter or gauge series (labels as given at making),
  // or -1 when there is none (or it is retired); for tests.
  double Value(const std::string& name, const MetricLabels& labels = {}) const;

 private:
  struct Family {
    std::string name;
    std::string help;
    MetricKind kind;
    std::deque<CounterSeries> counters;
    std::deque<GaugeSeries> gauges;
    std::deque<HistogramSeries> histograms;
  };
  Family* FamilyOf(const std::string& name, const std::string& help, MetricKind kind);

  mutable std::mutex lock_;
  std::deque<Family> families_;
};

}  // namespace service

#endif
