// The one QOS_REP xqos-probe may send after a handle is made, to a node
// picked as the module picks one, and how it is shown.
#ifndef LINKPROBE_TOOLS_XQOS_PROBE_REPORT_H
#define LINKPROBE_TOOLS_XQOS_PROBE_REPORT_H

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>

#include "xqos/xqos_api.h"

namespace xqos_probe {

// Sends the report; answers {"business_id", "node" (position or null),
// "bytes_sent", and "address" when a node was picked}.
nlohmann::ordered_json SendReport(xqos_api_handle* handle, int32_t business_id,
                                  const std::string& server);
// "report: node 0 (127.0.0.2) got 1234 bytes", or that no node was usable.
std::string ReportLine(const nlohmann::ordered_json& report);

}  // namespace xqos_probe

#endif
