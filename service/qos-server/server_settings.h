// qos-server's settings file: its keys are the rows of
// ServerSettingsTable() (server_settings.cpp), which reads them into
// ServerSettings.
#ifndef LINKPROBE_SERVICE_QOS_SERVER_SERVER_SETTINGS_H
#define LINKPROBE_SERVICE_QOS_SERVER_SERVER_SETTINGS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "base/rate_limit.h"
#include "base/settings_table.h"

namespace qos_server {

struct NodeAddress {
  std::string address;
  uint16_t port = 0;
  bool operator==(const NodeAddress& other) const {
    return address == other.address && port == other.port;
  }
};

struct ServerSettings {
  std::string address = "127.0.0.1";
  uint16_t port = 8000;  // the component's default server port
  uint16_t group = 1;
  std::string mask;
  std::vector<std::string> game_servers;
  double interval_s = 5;
  std::vector<NodeAddress> nodes;
  service::RateSetting reply_per_source{20, 40};
  service::RateSetting reply_total{20000, 20000};
  bool metrics = false;
  std::string metrics_address;
  uint16_t metrics_port = 0;
  service::SettingSpot metrics_spot;  // for the faults found at start
};

const service::SettingsTable<ServerSettings>& ServerSettingsTable();

// False with every fault of the file, in line order, in *faults.
[[nodiscard]] bool ReadServerSettings(const std::string& path, ServerSettings* out,
                                      std::vector<std::string>* faults);
[[nodiscard]] bool ParseServerSettings(const std::string& path, const std::string& text,
                                       ServerSettings* out, std::vector<std::string>* faults);

}  // namespace qos_server

#endif
