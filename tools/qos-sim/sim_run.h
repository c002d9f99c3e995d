// The simulator's loop: binds the server and node sockets, answers discovery
// and node queries, prints every datagram received as one JSON line.
#ifndef LINKPROBE_TOOLS_QOS_SIM_RUN_H
#define LINKPROBE_TOOLS_QOS_SIM_RUN_H

#include "sim_config.h"

namespace qos_sim {

// Runs until the time limit or the number of reports asked for; answers the
// process exit code (0, or 1 when a socket cannot be bound).
int Run(const SimConfig& config);

}  // namespace qos_sim

#endif
