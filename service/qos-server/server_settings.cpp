#include "qos-server/server_settings.h"

#include "common/settings_file.h"
#include "schema/qos_cs.h"

namespace qos_server {
namespace {

using service::SettingsFile;
using service::SettingsReader;

void ReadRate(SettingsReader* reader, const char* rate_key, const char* burst_key,
              service::RateSetting* out) {
  int64_t rate = static_cast<int64_t>(out->rate);
  int64_t burst = static_cast<int64_t>(out->burst);
  reader->Number("limits", rate_key, 0, 100000000, &rate);
  reader->Number("limits", burst_key, 1, 100000000, &burst);
  out->rate = static_cast<double>(rate);
  out->burst = static_cast<double>(burst);
}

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
  reader.Text("server", "mask", &settings.mask);
  if (settings.mask.size() >= XQOS_CS_STRING_LEN) {
    reader.Fail("server", "mask", reader.LineOf("server", "mask"), "longer than 31 characters");
  }
  reader.Each("server", "game_servers", [&](const std::string& value) -> std::string {
    settings.game_servers = service::SplitList(value);
    if (settings.game_servers.size() > QOS_CS_MAX_GAMESVR) return "more than 64 game servers";
    for (const std::string& server : settings.game_servers) {
      if (server.size() >= XQOS_CS_STRING_LEN) {
        return service::QuotedValue(server) + " is longer than 31 characters";
      }
    }
    return "";
  });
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
  ReadRate(&reader, "reply_rate", "reply_burst", &settings.reply_per_source);
  ReadRate(&reader, "reply_total_rate", "reply_total_burst", &settings.reply_total);
  if (!file->Find("metrics", "address").empty()) {
    settings.metrics = true;
    reader.Endpoint("metrics", "address", true, &settings.metrics_address, &settings.metrics_port);
  }
  if (!reader.Finish(problem)) return false;
  *out = settings;
  return true;
}

}  // namespace

bool ReadServerSettings(const std::string& path, ServerSettings* out, std::string* problem) {
  SettingsFile file;
  if (!SettingsFile::Read(path, &file, problem)) return false;
  return Read(&file, out, problem);
}

bool ParseServerSettings(const std::string& path, const std::string& text, ServerSettings* out,
                         std::string* problem) {
  SettingsFile file;
  if (!SettingsFile::Parse(path, text, &file, problem)) return false;
  return Read(&file, out, problem);
}

}  // namespace qos_server
