// A small HTTP/1.1 server for one path (the metrics page): one thread, one
// event loop over non-blocking sockets, so a connection that sends nothing
// holds no thread, and stopping ends every connection at once.
#ifndef LINKPROBE_SERVICE_METRICS_SCRAPE_SERVER_H
#define LINKPROBE_SERVICE_METRICS_SCRAPE_SERVER_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

namespace service {

class ScrapeLoop;

// How long a connection may take over each part of an exchange before it is
// closed, and how long a request head may be.
struct ScrapeLimits {
  // A request head comes whole within this many seconds of the connection,
  // or of its first byte after an answer.
  double request_s = 5;
  // An answered connection waits this long for the next request: longer
  // than the usual scrape interval, so a scraper keeps its connection.
  double idle_s = 20;
  // The client takes the whole answer within this many seconds.
  double answer_s = 10;
  size_t most_head = 8192;
  // Connections open at once, and never more than a quarter of the
  // process's file descriptors. A new one beyond this pushes out the one that
  // has done least (never sent a whole request, then the longest idle), so
  // clients that connect and wait cannot keep a scraper out.
  size_t most_connections = 64;
};

class ScrapeServer {
 public:
  // Makes the page's text at each request (on the server's thread); false
  // when it could not (the request is answered 500).
  using Render = std::function<bool(std::string* page)>;

  // Listens on address:port (port 0: an ephemeral one) and serves GET and
  // HEAD of `path`; null with the errno of the failed step in *error.
  static std::unique_ptr<ScrapeServer> Start(const std::string& address, uint16_t port,
                                             const std::string& path, Render render,
                                             const ScrapeLimits& limits, int* error);
  // Stops at once: every connection is closed, whatever it was doing.
  ~ScrapeServer();

  uint16_t port() const { return port_; }

 private:
  ScrapeServer(std::unique_ptr<ScrapeLoop> loop, uint16_t port);

  std::unique_ptr<ScrapeLoop> loop_;
  uint16_t port_;
};

}  // namespace service

#endif
