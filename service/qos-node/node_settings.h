// qos-node's settings file: its keys are the rows of NodeSettingsTable()
// (node_settings.cpp), which reads them into NodeSettings.
#ifndef LINKPROBE_SERVICE_QOS_NODE_NODE_SETTINGS_H
#define LINKPROBE_SERVICE_QOS_NODE_NODE_SETTINGS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "base/rate_limit.h"
#include "base/settings_table.h"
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
  // Reports stored from every source together: what spoofed sources can
  // make the node store.
  service::RateSetting reports_total{1000, 2000};
};

// Writers for PostgreSQL unless the settings say otherwise: as many as the
// benchmark found the node's rate stops growing with (bench/README.md).
constexpr int kPostgresWriters = 2;

struct NodeSettings {
  std::string address = "127.0.0.2";
  uint16_t port = 7001;
  int workers = 1;
  std::string name;  // stored with each report; the program makes it "address:port" when empty
  ReplySettings reply;
  service::StoreSettings store{"sqlite", "/var/lib/qos-node/reports.db", "", ""};
  // Threads writing to the store, each with a connection of its own; more
  // than one for PostgreSQL only (SQLite takes one writer at a time, JSON
  // lines keep one order). 0 until read: the store's own number.
  int writers = 0;
  size_t queue_reports = 100000;
  // Bytes of the queued reports' rows: with everything else a node holds,
  // it stays within 100 MB when the queue is full of large reports.
  size_t queue_bytes = 64u << 20;
  service::WriterSettings writer;
  stream::PublishSettings publish;  // the nats backend's stream
  bool metrics = false;
  std::string metrics_address;
  uint16_t metrics_port = 0;
  // Where the store's place (path, or conninfo for postgresql) and the
  // metrics address stand in the file, for the faults found at start.
  service::SettingSpot store_spot;
  service::SettingSpot metrics_spot;
};

const service::SettingsTable<NodeSettings>& NodeSettingsTable();

// False with every fault of the file, in line order, in *faults.
[[nodiscard]] bool ReadNodeSettings(const std::string& path, NodeSettings* out,
                                    std::vector<std::string>* faults);
[[nodiscard]] bool ParseNodeSettings(const std::string& path, const std::string& text,
                                     NodeSettings* out, std::vector<std::string>* faults);

}  // namespace qos_node

#endif
