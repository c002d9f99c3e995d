// The simulator's loop: binds the server and node sockets, answers discovery
// and node queries, prints every datagram received as one JSON line.
#ifndef LINKPROBE_TOOLS_QOS_SIM_RUN_H
#define LINKPROBE_TOOLS_QOS_SIM_RUN_H

#include <signal.h>

#include "sim_config.h"

namespace qos_sim {

// Runs until the time limit, the number of reports or rounds asked for, or
// until *stop (set by a signal handler) is non-zero; then writes the summary
// lines. Answers the process exit code (0; 1 when a socket cannot be bound;
// 2 when the log file cannot be written, said on standard error).
int Run(const SimConfig& config, const volatile sig_atomic_t* stop);

}  // namespace qos_sim

#endif
