// Why a probe handle could not be made, said the way a user sees it: what
// happened with the server or its list, never the engine's step that failed.
#ifndef LINKPROBE_TOOLS_XQOS_PROBE_FAILURE_H
#define LINKPROBE_TOOLS_XQOS_PROBE_FAILURE_H

#include <stdint.h>

#include <string>

#include "xqos/xqos_api.h"

namespace xqos_probe {

// "no answer from the QoS server 127.0.0.1:9 after 3 attempts, 2 s each".
std::string DescribeFailure(xqos_status status, const std::string& server, uint16_t port);

}  // namespace xqos_probe

#endif
