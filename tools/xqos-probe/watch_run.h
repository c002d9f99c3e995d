// xqos-probe's watch: round after round, each one ordinary probe handle (one
// discovery, one query per node), with the statistics of every node kept
// across the rounds and shown as they change.
#ifndef LINKPROBE_TOOLS_XQOS_PROBE_WATCH_RUN_H
#define LINKPROBE_TOOLS_XQOS_PROBE_WATCH_RUN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "watch_plot.h"

namespace xqos_probe {

struct WatchOptions {
  std::string server;
  uint16_t port = 0;
  int32_t business_id = 0;
  int count = 1;           // 0: until interrupted
  int interval_ms = 1000;  // from the start of one round to the start of the next
  bool json = false;
  std::string plot_path;                  // empty: no picture
  std::vector<PlotReference> references;  // level lines in the picture
  bool report = false;                    // one report per round
  int32_t report_business_id = 0;
};

// Runs the rounds until the count or Ctrl-C, then the summary and the
// picture. Answers the exit code: 0, or 1 when no round got a node list or
// the picture could not be drawn, 2 when the JSON lines file for the picture
// cannot be written.
int RunWatch(const WatchOptions& options);

}  // namespace xqos_probe

#endif
