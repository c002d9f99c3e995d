#include "metrics/metrics_board.h"

namespace service {

namespace {

void AddTo(std::atomic<double>* sum, double value) {
  double seen = sum->load(std::memory_order_relaxed);
  while (!sum->compare_exchange_weak(seen, seen + value, std::memory_order_relaxed)) {
  }
}

}  // namespace

size_t HistogramSeries::BucketOf(double value) const {
  size_t i = 0;
  while (i < bounds.size() && value > bounds[i]) ++i;
  return i;
}

void HistogramSeries::Observe(double value) {
  buckets[BucketOf(value)].fetch_add(1, std::memory_order_relaxed);
  AddTo(&sum, value);
  count.fetch_add(1, std::memory_order_relaxed);
}

void HistogramSeries::AddCounts(const uint64_t* counts, double total) {
  uint64_t n = 0;
  for (size_t i = 0; i < buckets.size(); ++i) {
    if (counts[i] != 0) buckets[i].fetch_add(counts[i], std::memory_order_relaxed);
    n += counts[i];
  }
  AddTo(&sum, total);
  count.fetch_add(n, std::memory_order_relaxed);
}

MetricsBoard::Family* MetricsBoard::FamilyOf(const std::string& name, const std::string& help,
                                             MetricKind kind) {
  for (Family& family : families_) {
    if (family.name == name) return &family;
  }
  families_.emplace_back();
  Family& family = families_.back();
  family.name = name;
  family.help = help;
  family.kind = kind;
  return &family;
}

CounterSeries* MetricsBoard::Counter(const std::string& name, const std::string& help,
                                     MetricLabels labels) {
  std::lock_guard<std::mutex> hold(lock_);
  Family* family = FamilyOf(name, help, MetricKind::kCounter);
  for (CounterSeries& series : family->counters) {
    if (series.labels != labels) continue;
    series.retired = false;
    return &series;
  }
  family->counters.emplace_back();
  family->counters.back().labels = std::move(labels);
  return &family->counters.back();
}

GaugeSeries* MetricsBoard::Gauge(const std::string& name, const std::string& help,
                                 MetricLabels labels) {
  std::lock_guard<std::mutex> hold(lock_);
  Family* family = FamilyOf(name, help, MetricKind::kGauge);
  for (GaugeSeries& series : family->gauges) {
    if (series.labels != labels) continue;
    series.retired = false;
    return &series;
  }
  family->gauges.emplace_back();
  family->gauges.back().labels = std::move(labels);
  return &family->gauges.back();
}

HistogramSeries* MetricsBoard::Histogram(const std::string& name, const std::string& help,
                                         std::vector<double> bounds, MetricLabels labels) {
  std::lock_guard<std::mutex> hold(lock_);
  Family* family = FamilyOf(name, help, MetricKind::kHistogram);
  for (HistogramSeries& series : family->histograms) {
    if (series.labels == labels) return &series;
  }
  family->histograms.emplace_back();
  HistogramSeries& series = family->histograms.back();
  series.labels = std::move(labels);
  series.bounds = std::move(bounds);
  series.buckets.resize(series.bounds.size() + 1);
  return &series;
}

void MetricsBoard::Retire(const std::string& name, const MetricLabels& labels) {
  std::lock_guard<std::mutex> hold(lock_);
  for (Family& family : families_) {
    if (family.name != name) continue;
    for (CounterSeries& series : family.counters) {
      if (series.labels == labels) series.retired = true;
    }
    for (GaugeSeries& series : family.gauges) {
      if (series.labels == labels) series.retired = true;
    }
  }
}

std::vector<MetricFamilyView> MetricsBoard::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<MetricFamilyView> views;
  for (const Family& family : families_) {
    MetricFamilyView view{family.name, family.help, family.kind, {}, {}, {}};
    for (const CounterSeries& series : family.counters) {
      if (!series.retired) view.counters.push_back(&series);
    }
    for (const GaugeSeries& series : family.gauges) {
      if (!series.retired) view.gauges.push_back(&series);
    }
    for (const HistogramSeries& series : family.histograms) view.histograms.push_back(&series);
    views.push_back(std::move(view));
  }
  return views;
}

double MetricsBoard::Value(const std::string& name, const MetricLabels& labels) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Family& family : families_) {
    if (family.name != name) continue;
    for (const CounterSeries& series : family.counters) {
      if (series.labels == labels && !series.retired) {
        return static_cast<double>(series.value.load());
      }
    }
    for (const GaugeSeries& series : family.gauges) {
      if (series.labels == labels && !series.retired) {
        return series.read ? series.read() : series.value.load();
      }
    }
  }
  return -1;
}

}  // namespace service
