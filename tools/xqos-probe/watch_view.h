// A watch's output: the rounds and the summary as JSON lines, as plain rows
// for a file or pipe, and as a table that a terminal redraws in place.
#ifndef LINKPROBE_TOOLS_XQOS_PROBE_WATCH_VIEW_H
#define LINKPROBE_TOOLS_XQOS_PROBE_WATCH_VIEW_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "watch_stats.h"

namespace xqos_probe {

// What one round gave, beside the statistics it adds to.
struct RoundOutcome {
  int round = 0;
  bool listed = false;  // false: discovery failed, `error` says why
  std::string error;
  double create_ms = 0;
  std::vector<NodeObservation> nodes;
  RoundChange change;
  std::string report;  // a line about the report sent this round, if any
};

nlohmann::ordered_json KeysToJson(const std::vector<NodeKey>& keys);
nlohmann::ordered_json SummaryToJson(const WatchStats& stats, bool interrupted);

// One line per node of the round (and per node gone from the list), for
// output that is not a terminal.
std::string RoundRows(const RoundOutcome& outcome);
// The per-node table of the whole watch so far.
std::string StatsTable(const WatchStats& stats);

// What a terminal of `columns` x `rows` characters (0: unknown) shows of a
// drawing: the rows its lines take as they wrap at the right edge, and the
// text cut to the rows above the cursor's line, with a last line saying how
// many were left out. Moving the cursor up by `rows` always reaches the
// drawing's first line again: nothing has scrolled off the screen.
struct TerminalFrame {
  std::string text;
  int rows = 0;
};
TerminalFrame FitToTerminal(const std::string& text, int columns, int rows);

// Draws the header and table on a terminal, each time over the last drawing.
class InPlaceView {
 public:
  // A round's drawing, cut to the terminal's height.
  void Draw(const std::string& text);
  // The last drawing, in full: it stays on the screen when the tool ends.
  void DrawLast(const std::string& text);

 private:
  void Erase();
  int rows_ = 0;
};

}  // namespace xqos_probe

#endif
