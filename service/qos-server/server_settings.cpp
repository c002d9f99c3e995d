#include "qos-server/server_settings.h"

#include "base/settings_file.h"
#include "schema/qos_cs.h"

namespace qos_server {
namespace {

using service::SettingsFile;
using service::SettingsReader;

bool Read(SettingsFile* file, ServerSettings* out, std::string* problem) {
  ServerSettings settings;
  SettingsReader reader(file);
  reader.Address("server", "address", &settings.address);
  int64_t number = settings.port;
  reader.Number("server", "port", 0, 65535, &number);
  settings.port = static_cast<uint16_t>(number);
  number = settings.group;
  reader.Number("server", "group", 0, 65535, &number);
  settings.group = static_cast<uint16_t>(number);
  reader.ShortText("server", "mask", XQOS_CS_STRING_LEN - 1, &settings.mask);
  reader.TextList("server", "game_servers", QOS_CS_MAX_GAMESVR, XQOS_CS_STRING_LEN - 1,
                  &settings.game_servers);
  reader.Seconds("server", "interval", 3600, &settings.interval_s);
  reader.Each("nodes", "node", [&](const std::string& value) -> std::string {
    const size_t colon = value.rfind(':');
    uint32_t ip = 0;
    int64_t port = 0;
    if (colon == std::string::npos || !service::ParseDottedAddress(value.substr(0, colon), &ip) ||
        !service::ParseInteger(value.substr(colon + 1), 1, 65535, &port)) {
      return service::QuotedValue(value) + " is not ADDRESS:PORT";
    }
    NodeAddress node{value.substr(0, colon), static_cast<uint16_t>(port)};
    for (const NodeAddress& known : settings.nodes) {
      if (known == node) return service::QuotedValue(value) + " is listed twice";
    }
    if (settings.nodes.size() == QOS_CS_MAX_CONNDIP) return "more than 32 nodes";
    settings.nodes.push_back(node);
    return "";
  });
  reader.Rate("reply_rate", "reply_burst", &settings.reply_per_source);
  reader.Rate("reply_total_rate", "reply_total_burst", &settings.reply_total);
  reader.OptionalEndpoint("metrics", "address", &settings.metrics, &settings.metrics_address,
                          &settings.metrics_port);
  settings.metrics_spot = reader.Spot("metrics", "address");
  if (!reader.Finish(problem)) return false;
  *out = settings;
  return true;
}

}  // namespace

bool ReadServerSettings(const std::string& path, ServerSettings* out, std::string* problem) {
  SettingsFile file;
  return SettingsFile::Load(path, nullptr, &file, problem) && Read(&file, out, problem);
}

bool ParseServerSettings(const std::string& path, const std::string& text, ServerSettings* out,
                         std::string* problem) {
  SettingsFile file;
  return SettingsFile::Load(path, &text, &file, problem) && Read(&file, out, problem);
}

}  // namespace qos_server
