// The metrics endpoint: the board's series in Prometheus' text format
// (prometheus-cpp's serializer) over HTTP, at /metrics on the given address,
// served by the scrape server's one event loop.
#ifndef LINKPROBE_SERVICE_METRICS_METRICS_HTTP_H
#define LINKPROBE_SERVICE_METRICS_METRICS_HTTP_H

#include <stdint.h>

#include <memory>
#include <string>

#include "metrics/metrics_board.h"

namespace service {

class MetricsEndpoint {
 public:
  virtual ~MetricsEndpoint() = default;
  virtual uint16_t port() const = 0;
};

// Listens on address:port (port 0: an ephemeral one); null with the reason
// in *problem.
std::unique_ptr<MetricsEndpoint> StartMetricsEndpoint(const std::string& address, uint16_t port,
                                                      const MetricsBoard* board,
                                                      std::string* problem);

}  // namespace service

#endif
