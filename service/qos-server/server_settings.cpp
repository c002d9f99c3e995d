#include "qos-server/server_settings.h"

#include "schema/qos_cs.h"

namespace qos_server {
namespace {

using Table = service::SettingsTable<ServerSettings>;

// One line's ADDRESS:PORT items, added to the list.
std::string ReadNodes(const std::string& text, std::vector<NodeAddress>* nodes) {
  for (const std::string& item : service::SplitList(text)) {
    NodeAddress node;
    if (!service::ParseEndpoint(item, 1, &node.address, &node.port)) {
      return service::NotAnEndpoint(item);
    }
    for (const NodeAddress& known : *nodes) {
      if (known == node) return service::QuotedValue(item) + " is listed twice";
    }
    if (nodes->size() == QOS_CS_MAX_CONNDIP) return "more than 32 nodes";
    nodes->push_back(node);
  }
  return "";
}

std::string ShowNodes(const std::vector<NodeAddress>& nodes) {
  std::vector<std::string> items;
  for (const NodeAddress& node : nodes)
    items.push_back(node.address + ":" + std::to_string(node.port));
  return service::JoinList(items);
}

void ServerRows(Table* t) {
  t->Section("server", "the server's own address and how often it queries its nodes");
  t->Address("server", "address", [](auto* s) {
     return &s->address;
   }).Help("the address the server binds, answers from and queries its nodes from");
  t->Number("server", "port", 0, 65535, [](auto* s) {
     return &s->port;
   }).Help("its UDP port; 0 lets the system choose one, named in the start line");
  t->Seconds("server", "interval", 3600, [](auto* s) { return &s->interval_s; })
      .Reload()
      .Help(
          "time between the server's queries to each node; a node is listed while its last "
          "answer is younger than three intervals");
  t->Section("nodes", "the relay nodes the server watches and lists");
  t->CustomList(
       "nodes", "node", "list of ADDRESS:PORT", [](ServerSettings* s) { s->nodes.clear(); },
       [](const std::string& value, ServerSettings* s) { return ReadNodes(value, &s->nodes); },
       [](const ServerSettings& s) { return ShowNodes(s.nodes); })
      .Reload()
      .Help(
          "the relay nodes, at most 32, listed in this order; a node whose address is the "
          "server's own is the server's own entry, listed and never queried");
}

void ReplyRows(Table* t) {
  t->Section("reply", "what the server's answers carry besides the nodes");
  t->Number("reply", "group", 0, 65535, [](auto* s) { return &s->group; })
      .Reload()
      .OldSpelling("server", "group")
      .Help("the group the answers name");
  t->Text("reply", "mask", XQOS_CS_STRING_LEN - 1, [](auto* s) { return &s->mask; })
      .Reload()
      .OldSpelling("server", "mask")
      .Help("the game servers' mask the answers carry");
  t->TextList("reply", "game_servers", QOS_CS_MAX_GAMESVR, XQOS_CS_STRING_LEN - 1,
              [](auto* s) { return &s->game_servers; })
      .Reload()
      .OldSpelling("server", "game_servers")
      .Help("the game servers the answers list");
}

void OtherRows(Table* t) {
  t->Section("limits", "how much one source address, and all of them, may ask of the server");
  service::RateRows(
      t, "reply_rate", "reply_burst", [](auto* s) { return &s->reply_per_source; },
      "answers one source address gets");
  service::RateRows(
      t, "reply_total_rate", "reply_total_burst", [](auto* s) { return &s->reply_total; },
      "answers all sources get together");
  t->Section("metrics", "the Prometheus endpoint");
  t->Endpoint(
       "metrics", "address", [](auto* s) { return &s->metrics; },
       [](auto* s) { return &s->metrics_address; }, [](auto* s) { return &s->metrics_port; })
      .Help("serves the metrics at http://ADDRESS:PORT/metrics; none when not given");
}

Table MakeTable() {
  Table table;
  table.Locate([](const service::SettingsCheck& check, ServerSettings* s) {
    s->metrics_spot = check.Spot("metrics", "address");
  });
  ServerRows(&table);
  ReplyRows(&table);
  OtherRows(&table);
  return table;
}

}  // namespace

const service::SettingsTable<ServerSettings>& ServerSettingsTable() {
  static const Table table = MakeTable();
  return table;
}

bool ReadServerSettings(const std::string& path, ServerSettings* out,
                        std::vector<std::string>* faults) {
  return ServerSettingsTable().Read(path, nullptr, out, faults);
}

bool ParseServerSettings(const std::string& path, const std::string& text, ServerSettings* out,
                         std::vector<std::string>* faults) {
  return ServerSettingsTable().Read(path, &text, out, faults);
}

}  // namespace qos_server
