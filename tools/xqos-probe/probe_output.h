// The node table of a probe handle, as text or as one JSON document.
#ifndef LINKPROBE_TOOLS_XQOS_PROBE_OUTPUT_H
#define LINKPROBE_TOOLS_XQOS_PROBE_OUTPUT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "watch_stats.h"
#include "xqos/xqos_api.h"

namespace xqos_probe {

// "SCORE|GAMESVR_LIST|CONNDIP_LIST|TIMEDOUT", or "-" for none.
std::string FlagNames(uint32_t flags);
const char* StateName(xqos_node_status state);

// The port node i's socket is connected to: the listed number's low 16 bits.
uint16_t UsedPort(const xqos_api_handle* handle, int32_t i);
// Whether node i is the server's own entry (same address text): never queried.
bool IsOwnEntry(const xqos_api_handle* handle, int32_t i, const char* server);

nlohmann::ordered_json NodesToJson(const xqos_api_handle* handle, const char* server);
std::string NodesToTable(const xqos_api_handle* handle);
// Each node of the handle as one round of a watch sees it.
std::vector<NodeObservation> Observe(const xqos_api_handle* handle, const char* server);

}  // namespace xqos_probe

#endif
