/*
 * Reads a probe handle without changing it and gives its nodes in three forms: observations for a
 * watch, a JSON array and a fixed-width table. All three walk the nodes from 0 to node_count and
 * share the same small helpers for port, round-trip time and text, so they agree on what a node
 * shows. The flags decide which of a node's details count as present; a detail without its flag
 * appears as null, an empty list or a dash.
 */
#include "probe_output.h"

#include <stdio.h>
#include <string.h>

#include <sstream>

#include "qos_json.h"

namespace xqos_probe {

namespace {

using json = nlohmann::ordered_json;

// The port as the server listed it: 32 bits on the wire.
uint32_t ListedPort(const xqos_api_handle* handle, int32_t i) {
  // Node i's own details are indexed by i again: its port is entry i of the list it carries. Past
  // the end of that list the answer is 0 instead of a read outside the array.
  return i < static_cast<int32_t>(QOS_CS_MAX_CONNDIP)
             ? handle->node_infos[i].details.ConndIPPortList[i].ConndPort
             : 0;
}

// Negative means no answer was timed, and a node beyond the timing array is reported the same way.
// Callers test for >= 0, so 0 us still counts as answered.
int64_t RttOf(const xqos_api_handle* handle, int32_t i) {
  return i < static_cast<int32_t>(QOS_CS_MAX_CONNDIP) ? handle->node_timings[i].rtt_us : -1;
}

std::string Text(const char* bytes, size_t size) {
  return qos_json::BytesToJson(bytes, size).get<std::string>();
}

}  // namespace

// A listed 73536 is 65536 + 8000, so the port in use is 8000.
uint16_t UsedPort(const xqos_api_handle* handle, int32_t i) {
  // The node's socket is opened from "udp://address:port" with the listed
  // number, and the endpoint keeps its low 16 bits.
  return static_cast<uint16_t>(ListedPort(handle, i) & 0xFFFFu);
}

bool IsOwnEntry(const xqos_api_handle* handle, int32_t i, const char* server) {
  return strcmp(handle->node_infos[i].address, server) == 0;
}

std::vector<NodeObservation> Observe(const xqos_api_handle* handle, const char* server) {
  std::vector<NodeObservation> nodes;
  for (int32_t i = 0; i < handle->node_count; ++i) {
    const xqos_node_info& info = handle->node_infos[i];
    NodeObservation node;
    node.key.address = Text(info.address, sizeof(info.address));
    node.key.port = UsedPort(handle, i);
    node.own_entry = IsOwnEntry(handle, i, server);
    const int64_t rtt = RttOf(handle, i);
    node.answered = rtt >= 0;
    // Microseconds become milliseconds, so 1500 gives 1.5. The 0 of an unanswered node is only a
    // filler and has to be read together with answered.
    node.rtt_ms = node.answered ? static_cast<double>(rtt) / 1000.0 : 0;
    // The score below is copied whether or not its flag is set; has_score tells whether it means
    // anything.
    node.has_score = (info.flags & QOS_RESFLAG_SCORE) != 0;
    node.score = info.details.Score;
    node.group = info.details.GroupID;
    node.usable = xqos_node_usable(&info);
    nodes.push_back(node);
  }
  return nodes;
}

// Names are joined in table order, not in the order of the bits. Bits without a name here are
// passed over, so flags holding nothing else also give "-".
std::string FlagNames(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } names[] = {{QOS_RESFLAG_SCORE, "SCORE"},
               {QOS_RESFLAG_QOSLIST, "QOSLIST"},
               {QOS_RESFLAG_GAMESVR_LIST, "GAMESVR_LIST"},
               {QOS_RESFLAG_CONNDIP_LIST, "CONNDIP_LIST"},
               {XQOS_NODE_TIMEDOUT, "TIMEDOUT"}};
  std::string text;
  for (const auto& entry : names) {
    if ((flags & entry.bit) == 0) continue;
    if (!text.empty()) text += "|";
    text += entry.name;
  }
  return text.empty() ? "-" : text;
}

const char* StateName(xqos_node_status state) {
  switch (state) {
    case XQOS_NODE_PENDING:
      return "PENDING";
    case XQOS_NODE_WAITING:
      return "WAITING";
    case XQOS_NODE_FINISHED:
      return "FINISHED";
  }
  return "?";
}

json NodesToJson(const xqos_api_handle* handle, const char* server) {
  json nodes = json::array();
  for (int32_t i = 0; i < handle->node_count; ++i) {
    const xqos_node_info& info = handle->node_infos[i];
    const xqos_node_state& state = handle->node_states[i];
    const QOSGetRes& d = info.details;
    json node = {{"index", i},
                 {"address", qos_json::BytesToJson(info.address, sizeof(info.address))},
                 {"port", UsedPort(handle, i)},
                 {"state", StateName(state.state)},
                 {"flags", FlagNames(info.flags)},
                 {"group", d.GroupID},
                 {"timed_out", (info.flags & XQOS_NODE_TIMEDOUT) != 0},
                 {"usable", xqos_node_usable(&info)},
                 {"own_entry", IsOwnEntry(handle, i, server)},
                 {"send_failures", state.send_failures}};
    // Added only when the listed number does not fit in 16 bits, so that the cut is visible: 73536
    // shows port 8000 and listed_port 73536.
    if (ListedPort(handle, i) != UsedPort(handle, i)) node["listed_port"] = ListedPort(handle, i);
    node["score"] = (info.flags & QOS_RESFLAG_SCORE) ? json(d.Score) : json(nullptr);
    json qos = json::array();
    if (info.flags & QOS_RESFLAG_QOSLIST) {
      // The count comes with the node's details, so the array size limits the loop too; a larger
      // count must not read past the list.
      for (int q = 0; q < d.QosNum && q < QOS_CS_MAX_QOSLIST; ++q) {
        qos.push_back({{"id", d.QosList[q].QosID},
                       {"value", d.QosList[q].QosVal},
                       {"duration", d.QosList[q].DurationTime}});
      }
    }
    node["qos"] = qos;
    if (info.flags & QOS_RESFLAG_GAMESVR_LIST) {
      json servers = json::array();
      for (int g = 0; g < d.GameSvrList.GameSvrNum && g < QOS_CS_MAX_GAMESVR; ++g) {
        // The list is cut at the array size, while "count" below keeps the number as received, so
        // the two can differ.
        servers.push_back(qos_json::BytesToJson(d.GameSvrList.GameSvrIPList[g], 32));
      }
      node["game_servers"] = {{"mask", qos_json::BytesToJson(d.GameSvrList.Mask, 32)},
                              {"count", d.GameSvrList.GameSvrNum},
                              {"list", servers}};
    } else {
      // Null says the node sent no such list; an object with an empty list says it sent one with
      // no servers in it.
      node["game_servers"] = nullptr;
    }
    const int64_t rtt = RttOf(handle, i);
    node["answered"] = rtt >= 0;
    node["rtt_us"] = rtt >= 0 ? json(rtt) : json(nullptr);
    nodes.push_back(node);
  }
  return nodes;
}

std::string NodesToTable(const xqos_api_handle* handle) {
  std::ostringstream out;
  char line[512] = {};
  // The widths here must match those of the row format below, or the headings drift off their
  // columns. Longer text widens its column, and snprintf stops at the end of line.
  snprintf(line, sizeof(line), "%-3s %-21s %-9s %-38s %5s %5s %-16s %-26s %10s %-9s %s\n", "#",
           "address", "state", "flags", "score", "group", "qos", "game servers", "rtt_us",
           "timed out", "usable");
  out << line;
  for (int32_t i = 0; i < handle->node_count; ++i) {
    const xqos_node_info& info = handle->node_infos[i];
    const QOSGetRes& d = info.details;
    const std::string address =
        Text(info.address, sizeof(info.address)) + ":" + std::to_string(UsedPort(handle, i));
    std::string score = (info.flags & QOS_RESFLAG_SCORE) ? std::to_string(d.Score) : "-";
    std::string qos = "-";
    if (info.flags & QOS_RESFLAG_QOSLIST) {
      qos.clear();
      for (int q = 0; q < d.QosNum && q < QOS_CS_MAX_QOSLIST; ++q) {
        if (q) qos += ",";
        qos += std::to_string(d.QosList[q].QosID) + "=" + std::to_string(d.QosList[q].QosVal);
      }
      // Tells a list that came empty from one that did not come, which stays "-". Two entries look
      // like "1=30,2=5", id before value; the duration appears only in the JSON.
      if (qos.empty()) qos = "(none)";
    }
    std::string servers = "-";
    if (info.flags & QOS_RESFLAG_GAMESVR_LIST) {
      servers = Text(d.GameSvrList.Mask, 32) + " [";
      for (int g = 0; g < d.GameSvrList.GameSvrNum && g < QOS_CS_MAX_GAMESVR; ++g) {
        if (g) servers += " ";
        servers += Text(d.GameSvrList.GameSvrIPList[g], 32);
      }
      servers += "]";
    }
    const int64_t rtt = RttOf(handle, i);
    // The strings made within this call live until it ends, so their c_str() pointers hold while
    // snprintf reads them; they must not be moved into pointer variables beforehand.
    snprintf(line, sizeof(line), "%-3d %-21s %-9s %-38s %5s %5u %-16s %-26s %10s %-9s %s\n", i,
             address.c_str(), StateName(handle->node_states[i].state),
             FlagNames(info.flags).c_str(), score.c_str(), static_cast<unsigned>(d.GroupID),
             qos.c_str(), servers.c_str(), rtt >= 0 ? std::to_string(rtt).c_str() : "-",
             (info.flags & XQOS_NODE_TIMEDOUT) ? "yes" : "no",
             xqos_node_usable(&info) ? "yes" : "no");
    out << line;
  }
  return out.str();
}

}  // namespace xqos_probe
