#include "metrics/metrics_http.h"

#include <errno.h>
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>
#include <string.h>

#include <limits>

#include "metrics/scrape_server.h"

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
  explicit PrometheusEndpoint(std::unique_ptr<ScrapeServer> server) : server_(std::move(server)) {}
  uint16_t port() const override { return server_->port(); }

 private:
  std::unique_ptr<ScrapeServer> server_;
};

// The board in Prometheus' text format; false when the page could not be
// made (out of memory), which stops here rather than in the server's loop.
bool RenderBoard(const BoardCollectable& board, std::string* page) {
  try {
    *page = prometheus::TextSerializer().Serialize(board.Collect());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::unique_ptr<MetricsEndpoint> StartMetricsEndpoint(const std::string& address, uint16_t port,
                                                      const MetricsBoard* board,
                                                      std::string* problem) {
  auto collectable = std::make_shared<BoardCollectable>(board);
  int error = 0;
  std::unique_ptr<ScrapeServer> server = ScrapeServer::Start(
      address, port, "/metrics",
      [collectable](std::string* page) { return RenderBoard(*collectable, page); }, ScrapeLimits(),
      &error);
  if (!server) {
    const std::string where = address + ":" + std::to_string(port);
    *problem = error == EADDRINUSE ? where +
                                         " is in use by another program (each program on a "
                                         "host needs a [metrics] address of its own)"
                                   : "cannot serve metrics on " + where + ": " + strerror(error);
    return nullptr;
  }
  return std::make_unique<PrometheusEndpoint>(std::move(server));
}

}  // namespace service
