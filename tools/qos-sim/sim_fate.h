// What becomes of each query a simulated node receives: answered after some
// delay, or dropped for a reason. Each node draws from a generator of its own,
// seeded from the run's seed and the node's position, so its fates depend on
// nothing but its own queries and repeat from run to run.
#ifndef LINKPROBE_TOOLS_QOS_SIM_FATE_H
#define LINKPROBE_TOOLS_QOS_SIM_FATE_H

#include <stdint.h>

#include <random>

#include "sim_config.h"

namespace qos_sim {

struct Fate {
  bool answer = false;
  const char* reason = "";  // why not answered: "silent", "failed", "loss"
  int delay_ms = 0;         // when answered
};

class NodeFate {
 public:
  NodeFate(const SimNode& node, uint32_t seed, uint32_t position);
  // The fate of the node's next query (the first call is its first query).
  Fate Next();

 private:
  const SimNode& node_;
  std::mt19937 generator_;
  int queries_ = 0;
};

// Whether the node is in the server's list of its `round`-th discovery (1 is
// the first).
bool ListedInRound(const SimNode& node, int round);

}  // namespace qos_sim

#endif
