#include "metrics/metrics_http.h"

#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

#include <exception>
#include <limits>

namespace service {
namespace {

std::vector<prometheus::ClientMetric::Label> Labels(const MetricLabels& labels) {
  std::vector<prometheus::ClientMetric::Label> out;
  for (const auto& label : labels) out.push_back({label.first, label.second});
  return out;
}

// Turns the board into prometheus-cpp's families at each scrape.
class BoardCollectable : public prometheus::Collectable {
 public:
  explicit BoardCollectable(const MetricsBoard* board) : board_(board) {}

  std::vector<prometheus::MetricFamily> Collect() const override {
    std::vector<prometheus::MetricFamily> families;
    for (const MetricFamilyView& view : board_->Snapshot()) {
      prometheus::MetricFamily family;
      family.name = view.name;
      family.help = view.help;
      switch (view.kind) {
        case MetricKind::kCounter:
          family.type = prometheus::MetricType::Counter;
          for (const CounterSeries* series : view.counters) {
            prometheus::ClientMetric metric;
            metric.label = Labels(series->labels);
            metric.counter.value = static_cast<double>(series->value.load());
            family.metric.push_back(metric);
          }
          break;
        case MetricKind::kGauge:
          family.type = prometheus::MetricType::Gauge;
          for (const GaugeSeries* series : view.gauges) {
            prometheus::ClientMetric metric;
            metric.label = Labels(series->labels);
            metric.gauge.value = series->read ? series->read() : series->value.load();
            family.metric.push_back(metric);
          }
          break;
        case MetricKind::kHistogram:
          family.type = prometheus::MetricType::Histogram;
          for (const HistogramSeries* series : view.histograms) {
            prometheus::ClientMetric metric;
            metric.label = Labels(series->labels);
            uint64_t running = 0;
            for (size_t i = 0; i < series->buckets.size(); ++i) {
              running += series->buckets[i].load();
              prometheus::ClientMetric::Bucket bucket;
              bucket.cumulative_count = running;
              bucket.upper_bound = i < series->bounds.size()
                                       ? series->bounds[i]
                                       : std::numeric_limits<double>::infinity();
              metric.histogram.bucket.push_back(bucket);
            }
            metric.histogram.sample_count = series->count.load();
            metric.histogram.sample_sum = series->sum.load();
            family.metric.push_back(metric);
          }
          break;
      }
      if (!family.metric.empty()) families.push_back(std::move(family));
    }
    return families;
  }

 private:
  const MetricsBoard* board_;
};

class PrometheusEndpoint : public MetricsEndpoint {
 public:
  PrometheusEndpoint(std::unique_ptr<prometheus::Exposer> exposer,
                     std::shared_ptr<BoardCollectable> collectable)
      : exposer_(std::move(exposer)), collectable_(std::move(collectable)) {
    exposer_->RegisterCollectable(collectable_);
  }
  uint16_t port() const override {
    std::vector<int> ports = exposer_->GetListeningPorts();
    return ports.empty() ? 0 : static_cast<uint16_t>(ports[0]);
  }

 private:
  std::unique_ptr<prometheus::Exposer> exposer_;
  std::shared_ptr<BoardCollectable> collectable_;
};

}  // namespace

std::unique_ptr<MetricsEndpoint> StartMetricsEndpoint(const std::string& address, uint16_t port,
                                                      const MetricsBoard* board,
                                                      std::string* problem) {
  // The exposer's web server reports a port it cannot take by throwing;
  // the throw stops here and becomes the problem text.
  try {
    auto exposer = std::make_unique<prometheus::Exposer>(address + ":" + std::to_string(port), 2);
    return std::make_unique<PrometheusEndpoint>(std::move(exposer),
                                                std::make_shared<BoardCollectable>(board));
  } catch (const std::exception& error) {
    *problem =
        "cannot serve metrics on " + address + ":" + std::to_string(port) + ": " + error.what();
  } catch (...) {
    *problem = "cannot serve metrics on " + address + ":" + std::to_string(port);
  }
  return nullptr;
}

}  // namespace service
