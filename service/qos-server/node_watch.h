// The server's view of its relay nodes: it queries every configured node
// over the same wire a client uses, once an interval, and lists a node while
// its last answer is younger than three intervals. A node whose address text
// equals the server's own is the server's own entry: it is always listed and
// never queried. The watch is the handler of its own socket's datagram loop:
// the answers are its datagrams, the queries and the nodes that fall silent
// its timer.
#ifndef LINKPROBE_SERVICE_QOS_SERVER_NODE_WATCH_H
#define LINKPROBE_SERVICE_QOS_SERVER_NODE_WATCH_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datagram/datagram_loop.h"
#include "datagram/service_counters.h"
#include "metrics/metrics_board.h"
#include "qos-server/server_settings.h"
#include "schema/qos_cs.h"

namespace qos_server {

struct NodeView {
  NodeAddress node;
  bool own = false;        // the server's own entry
  bool has_score = false;  // its last answer carried a score
  uint16_t score = 0;
};

class NodeWatch : public service::DatagramHandler {
 public:
  // Answers within this many intervals keep a node listed.
  static constexpr double kLiveIntervals = 3;

  NodeWatch(std::string server_address, service::MetricsBoard* board);
  ~NodeWatch() override;

  // Opens the query socket on the server's address; false with the reason.
  [[nodiscard]] bool Open(std::string* problem);
  // The nodes to watch and the interval; the state of nodes that stay is kept.
  void SetNodes(const std::vector<NodeAddress>& nodes, double interval_s);
  // Queries and takes answers until `stop` is raised: the datagram loop on
  // the watch's socket.
  void Run(const service::StopSignal& stop);

  // The nodes listed at `now` (steady seconds), in configured order.
  std::vector<NodeView> Listed(double now) const;

  // The steps of Run, for tests: send a query to every node due one, and
  // take one received datagram.
  void SendQueries(double now);
  void TakeAnswer(const uint8_t* bytes, int32_t length, service::UdpPeer from, double now);
  uint16_t port() const;

  // The loop's side: a batch's clock, an answer, the kernel's drops, and the
  // timer (a query round when it is due; the log line of a node that fell
  // silent, as it happens).
  void BeginBatch() override;
  int32_t Handle(const service::Datagram& datagram, uint8_t* reply, int32_t room) override;
  void ReceiveBufferDrops(uint64_t count) override;
  double NextTick() override { return next_tick_; }
  void Tick(double now) override;

 private:
  struct Watched {
    NodeAddress node;
    uint32_t ip = 0;
    bool own = false;
    uint32_t seq[2] = {0, 0};  // the last two queries' numbers
    bool awaiting = false;     // the last query sent has had no answer yet
    double last_answer = -1;
    bool said_listed = false;  // the log said it is listed, and not since that it left
    bool has_score = false;
    uint16_t score = 0;
    service::GaugeSeries* up = nullptr;
    service::GaugeSeries* score_gauge = nullptr;
  };
  bool Live(const Watched& watched, double now) const;
  void Forget(const Watched& watched);
  // Says which nodes left the list since the last look; the time at which
  // the next one that is listed now would leave it (below 0: none).
  double NoteSilentNodes(double now);

  const std::string server_address_;
  service::MetricsBoard* board_;
  int socket_ = -1;
  uint32_t next_seq_;
  std::unique_ptr<QOSCSPkg> in_;
  std::unique_ptr<QOSCSPkg> out_;
  mutable std::mutex lock_;
  std::vector<Watched> nodes_;
  double interval_s_ = 5;
  // On the loop's thread only.
  double now_ = 0;
  double next_query_ = 0;
  double next_tick_ = 0;
  // What the watch's own socket received and sent, and its queries that
  // failed: not sent (the kernel refused it), or no answer before the next.
  service::ReceivedCounters watch_counters_;
  service::CounterSeries* queries_sent_;
  service::CounterSeries* queries_not_sent_;
  service::CounterSeries* queries_unanswered_;
};

}  // namespace qos_server

#endif
