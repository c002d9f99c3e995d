/*
 * Sends one report to the node xqos_pick_node chooses and describes the outcome as JSON, which
 * ReportLine turns into a sentence. A null "node" marks that nothing was sent; "address" exists
 * only when a node was chosen, so ReportLine tests "node" first.
 */
#include "probe_report.h"

#include <stdio.h>
#include <string.h>

#include "qos_json.h"

namespace xqos_probe {

using json = nlohmann::ordered_json;

json SendReport(xqos_api_handle* handle, int32_t business_id, const std::string& server) {
  QOSRep report = {};
  report.BusinessID = business_id;
  // 11 bytes are the ten characters and the closing zero.
  memcpy(report.CltID, "xqos-probe", 11);
  snprintf(report.ServerID, sizeof(report.ServerID), "%s", server.c_str());
  xqos_node_state* node = xqos_pick_node(handle);
  // The picked node points into node_states, so the difference is its index, which also finds its
  // address in node_infos.
  const int32_t position = node != nullptr ? static_cast<int32_t>(node - handle->node_states) : -1;
  int32_t sent = -1;
  if (node != nullptr) {
    memcpy(&handle->request.Body.QOSRep, &report, sizeof(report));
    sent = xqos_send_pkg(handle, node->socket, QOS_REP, &handle->request);
  }
  json shown = {{"business_id", business_id},
                {"node", position >= 0 ? json(position) : json(nullptr)},
                {"bytes_sent", sent}};
  if (position >= 0) {
    const xqos_node_info& info = handle->node_infos[position];
    shown["address"] = qos_json::BytesToJson(info.address, sizeof(info.address));
  }
  return shown;
}

std::string ReportLine(const json& report) {
  if (report["node"].is_null()) return "report: no usable node, nothing sent (-1)";
  return "report: node " + std::to_string(report["node"].get<int>()) + " (" +
         report["address"].get<std::string>() + ") got " +
         std::to_string(report["bytes_sent"].get<int>()) + " bytes";
}

}  // namespace xqos_probe
