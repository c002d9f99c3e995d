// qos-sink's settings file.
//
//   [sink]     name, fetch, stop_wait
//   [stream]   servers, ca_file, cert_file, key_file, user_file,
//              credentials_file (the connection); name, prefix, replicas,
//              storage, retention, max_bytes, max_age, discard,
//              duplicate_window, sources, source_replicas (the stream, made
//              when missing); consumer,
//              ack_wait, max_ack_pending (the durable consumer)
//   [store]    backend (sqlite, postgresql, jsonl), path, conninfo
//   [metrics]  address (ADDRESS:PORT; none when absent)
//   [log]      drop_interval
#ifndef LINKPROBE_SERVICE_QOS_SINK_SINK_SETTINGS_H
#define LINKPROBE_SERVICE_QOS_SINK_SINK_SETTINGS_H

#include <stdint.h>

#include <string>

#include "qos-sink/stream_setup.h"
#include "report/report_store.h"
#include "stream/stream_link.h"

namespace qos_sink {

struct SinkSettings {
  std::string name = "qos-sink";  // the connection's name as the servers show it
  int fetch = 64;                 // messages asked for at once
  double stop_wait_s = 10;        // how long a stop waits for a store that is away
  stream::LinkSettings link;
  StreamSettings stream;
  service::StoreSettings store{"sqlite", "/var/lib/qos-sink/reports.db", "", ""};
  double log_interval_s = 10;  // unreadable messages and store faults logged at most this often
  bool metrics = false;
  std::string metrics_address;
  uint16_t metrics_port = 0;
};

[[nodiscard]] bool ReadSinkSettings(const std::string& path, SinkSettings* out,
                                    std::string* problem);
[[nodiscard]] bool ParseSinkSettings(const std::string& path, const std::string& text,
                                     SinkSettings* out, std::string* problem);

}  // namespace qos_sink

#endif
