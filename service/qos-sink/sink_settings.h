// qos-sink's settings file: its keys are the rows of SinkSettingsTable()
// (sink_settings.cpp), which reads them into SinkSettings.
#ifndef LINKPROBE_SERVICE_QOS_SINK_SINK_SETTINGS_H
#define LINKPROBE_SERVICE_QOS_SINK_SINK_SETTINGS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "base/settings_file.h"
#include "base/settings_table.h"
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
  // Where the keys stand that place the store and the metrics endpoint, for
  // the faults found when the sink opens them.
  service::SettingSpot store_spot;
  service::SettingSpot servers_spot;
  service::SettingSpot metrics_spot;
};

const service::SettingsTable<SinkSettings>& SinkSettingsTable();

[[nodiscard]] bool ReadSinkSettings(const std::string& path, SinkSettings* out,
                                    std::vector<std::string>* faults);
[[nodiscard]] bool ParseSinkSettings(const std::string& path, const std::string& text,
                                     SinkSettings* out, std::vector<std::string>* faults);

}  // namespace qos_sink

#endif
