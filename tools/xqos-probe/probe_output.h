// The node table of a probe handle, as text or as one JSON document.
#ifndef LINKPROBE_TOOLS_XQOS_PROBE_OUTPUT_H
#define LINKPROBE_TOOLS_XQOS_PROBE_OUTPUT_H

#include <nlohmann/json.hpp>
#include <string>

#include "xqos/xqos_api.h"

namespace xqos_probe {

// "SCORE|GAMESVR_LIST|CONNDIP_LIST|TIMEDOUT", or "-" for none.
std::string FlagNames(uint32_t flags);
const char* StateName(xqos_node_status state);

nlohmann::ordered_json NodesToJson(const xqos_api_handle* handle);
std::string NodesToTable(const xqos_api_handle* handle);

}  // namespace xqos_probe

#endif
