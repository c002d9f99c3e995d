// qos-node's settings file.
//
//   [node]     address, port, workers, name
//   [reply]    group, score (a number, or "load"), flags (score, qoslist),
//              qos (ID:VALUE:SECONDS, ...), mask, game_servers (ADDRESS, ...)
//   [limits]   reply_rate, reply_burst, reply_total_rate, reply_total_burst,
//              report_rate, report_burst
//   [store]    backend (sqlite, postgresql, jsonl, nats), path, conninfo, batch,
//              queue_reports, queue_bytes, stop_wait
//   [stream]   for the nats backend: servers, prefix, message_bytes, in_flight,
//              ack_wait, linger, keep, name, ca_file, cert_file, key_file, user_file,
//              credentials_file
//   [metrics]  address (ADDRESS:PORT; none when absent)
//   [log]      drop_interval
#ifndef LINKPROBE_SERVICE_QOS_NODE_NODE_SETTINGS_H
#define LINKPROBE_SERVICE_QOS_NODE_NODE_SETTINGS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "base/rate_limit.h"
#include "report/report_store.h"
#include "report/report_writer.h"
#include "schema/qos_cs.h"
#include "stream/stream_store.h"

namespace qos_node {

// What can change on a reload: how queries are answered and the limits.
struct ReplySettings {
  uint16_t group = 1;
  bool score_from_load = false;
  uint16_t score = 100;
  // Result flags the node adds to those a query asks for, so a client takes
  // its score and quality items (QOS_RESFLAG_SCORE, QOS_RESFLAG_QOSLIST).
  uint16_t extra_flags = QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST;
  std::vector<QOSCSQos> qos;
  std::string mask;
  std::vector<std::string> game_servers;

  service::RateSetting reply_per_source{20, 40};
  service::RateSetting reply_total{20000, 20000};
  service::RateSetting reports_per_source{200, 400};
};

struct NodeSettings {
  std::string address = "127.0.0.2";
  uint16_t port = 7001;
  int workers = 1;
  std::string name;  // stored with each report; the program makes it "address:port" when empty
  ReplySettings reply;
  service::StoreSettings store{"sqlite", "/var/lib/qos-node/reports.db", "", ""};
  size_t queue_reports = 100000;
  size_t queue_bytes = 256u << 20;
  service::WriterSettings writer;
  stream::PublishSettings publish;  // the nats backend's stream
  bool metrics = false;
  std::string metrics_address;
  uint16_t metrics_port = 0;
};

[[nodiscard]] bool ReadNodeSettings(const std::string& path, NodeSettings* out,
                                    std::string* problem);
[[nodiscard]] bool ParseNodeSettings(const std::string& path, const std::string& text,
                                     NodeSettings* out, std::string* problem);

}  // namespace qos_node

#endif
