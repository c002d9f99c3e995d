/*
 * Formats what a watch has gathered and keeps a terminal drawing in place. The formatting
 * functions only return text or JSON; InPlaceView alone writes to standard output. Its Draw cuts
 * the text with FitToTerminal, erases the last drawing and keeps the new row count, by which the
 * next Erase moves the cursor up. Nothing else may therefore print to the terminal between two
 * drawings.
 */
#include "watch_view.h"

#include <stdio.h>

#include <sstream>

#include "tool_os.h"

namespace xqos_probe {

namespace {

using json = nlohmann::ordered_json;

std::string Ms(double value) {
  char text[32] = {};
  snprintf(text, sizeof(text), "%.3f", value);
  return text;
}

// Joins the remarks that apply with "; ", as in "appeared in round 3; gone after round 7", and is
// empty for a node listed from the first list to the latest.
std::string Note(const NodeStats& node, int first_listed_round) {
  std::string note;
  auto add = [&note](const std::string& part) { note += (note.empty() ? "" : "; ") + part; };
  if (node.own_entry) add("the server's own entry, not queried");
  if (node.first_round > first_listed_round) {
    add("appeared in round " + std::to_string(node.first_round));
  }
  if (!node.listed_now) add("gone after round " + std::to_string(node.last_round));
  return note;
}

}  // namespace

json KeysToJson(const std::vector<NodeKey>& keys) {
  // Starting from an array makes an empty list come out as [] and not as null.
  json list = json::array();
  for (const NodeKey& key : keys) list.push_back({{"address", key.address}, {"port", key.port}});
  return list;
}

json SummaryToJson(const WatchStats& stats, bool interrupted) {
  json nodes = json::array();
  for (const NodeStats& node : stats.nodes()) {
    const RttSummary rtt = node.Rtt();
    json entry = {{"address", node.key.address},     {"port", node.key.port},
                  {"own_entry", node.own_entry},     {"listed", node.listed},
                  {"answered", node.answered},       {"lost", node.lost},
                  {"lost_rounds", node.lost_rounds}, {"usable", node.usable},
                  {"first_round", node.first_round}, {"last_round", node.last_round},
                  {"listed_now", node.listed_now}};
    // null tells a node that never answered from one with times of zero. Both arms are wrapped in
    // json because the conditional operator needs one type.
    entry["rtt_ms"] =
        rtt.any
            ? json({{"min", rtt.min}, {"median", rtt.median}, {"max", rtt.max}, {"mdev", rtt.mdev}})
            : json(nullptr);
    entry["score"] = node.has_score ? json(node.score) : json(nullptr);
    entry["group"] = node.group;
    nodes.push_back(entry);
  }
  return {{"event", "summary"},
          {"rounds", stats.rounds()},
          {"rounds_without_list", stats.failed_rounds()},
          {"interrupted", interrupted},
          {"nodes", nodes}};
}

std::string RoundRows(const RoundOutcome& outcome) {
  std::ostringstream out;
  out << "round " << outcome.round << ": ";
  if (!outcome.listed) {
    out << "no node list: " << outcome.error << "\n";
    return out.str();
  }
  out << outcome.nodes.size() << " nodes in " << Ms(outcome.create_ms) << " ms\n";
  for (const NodeObservation& node : outcome.nodes) {
    out << "  " << node.key.Text();
    // Tested first: the own entry is never answered and would otherwise be shown as lost.
    if (node.own_entry) {
      out << "  the server's own entry, not queried";
    } else if (node.answered) {
      out << "  answered  rtt " << Ms(node.rtt_ms) << " ms";
      if (node.has_score) out << "  score " << node.score;
      out << "  group " << node.group;
    } else {
      out << "  lost";
    }
    out << (node.usable ? "  usable" : "  not usable");
    for (const NodeKey& key : outcome.change.appeared) {
      if (key == node.key) out << "  (appeared)";
    }
    out << "\n";
  }
  // These nodes are not in this round's list, so the loop above gave them no row.
  for (const NodeKey& key : outcome.change.disappeared) {
    out << "  " << key.Text() << "  gone from the list\n";
  }
  if (!outcome.report.empty()) out << "  " << outcome.report << "\n";
  return out.str();
}

std::string StatsTable(const WatchStats& stats) {
  const int first_listed_round = stats.first_listed_round();
  std::ostringstream out;
  char line[512] = {};
  // The widths match those of the row format below; change both together. 21 characters hold the
  // longest IPv4 address with its port, 15 + 1 + 5.
  snprintf(line, sizeof(line), "%-21s %6s %8s %5s %6s %8s %8s %8s %8s %5s %5s %6s  %s\n", "node",
           "listed", "answered", "lost", "loss%", "min ms", "med ms", "max ms", "mdev ms", "score",
           "group", "usable", "");
  out << line;
  for (const NodeStats& node : stats.nodes()) {
    const RttSummary rtt = node.Rtt();
    const int queried = node.answered + node.lost;
    char loss[16] = "-";
    // The share is of the queried rounds, not the listed ones: 1 lost and 7 answered give 12.5. A
    // node never queried keeps "-", which also avoids dividing by zero.
    if (queried > 0) snprintf(loss, sizeof(loss), "%.1f", 100.0 * node.lost / queried);
    const std::string none = "-";
    // The temporary strings behind these c_str() calls live until the whole call has ended, so the
    // pointers hold while it formats.
    snprintf(line, sizeof(line), "%-21s %6d %8d %5d %6s %8s %8s %8s %8s %5s %5d %6d  %s\n",
             node.key.Text().c_str(), node.listed, node.answered, node.lost, loss,
             (rtt.any ? Ms(rtt.min) : none).c_str(), (rtt.any ? Ms(rtt.median) : none).c_str(),
             (rtt.any ? Ms(rtt.max) : none).c_str(), (rtt.any ? Ms(rtt.mdev) : none).c_str(),
             node.has_score ? std::to_string(node.score).c_str() : "-", node.group, node.usable,
             Note(node, first_listed_round).c_str());
    out << line;
  }
  return out.str();
}

namespace {

// The rows one line takes on a terminal `columns` wide; a line exactly as
// wide as the terminal takes one (the cursor waits at its end).
int RowsOf(size_t length, int columns) {
  // An empty line still takes a row, and with an unknown width no wrapping is assumed.
  if (columns <= 0 || length == 0) return 1;
  // Division rounded up: on 80 columns, 80 characters take 1 row and 81 take 2.
  return static_cast<int>((length + static_cast<size_t>(columns) - 1) /
                          static_cast<size_t>(columns));
}

std::string MoreLines(size_t count) {
  return "(" + std::to_string(count) + (count == 1 ? " more line" : " more lines") +
         " not shown: a taller terminal shows them)";
}

}  // namespace

// Splits the text into lines, counts the rows they take when wrapped and, if they are too many,
// keeps as many from the top as leave space for the closing note.
TerminalFrame FitToTerminal(const std::string& text, int columns, int rows) {
  std::vector<std::string> lines;
  // A final newline ends the last line and does not start an empty one.
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    lines.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  // The cursor ends on the row below the drawing, which must be on screen too.
  const int room = rows > 1 ? rows - 1 : (rows == 1 ? 1 : 0);
  TerminalFrame frame;
  int total = 0;
  for (const std::string& line : lines) total += RowsOf(line.size(), columns);
  // With an unknown height (room 0) nothing is cut.
  if (room == 0 || total <= room) {
    for (const std::string& line : lines) frame.text += line + "\n";
    frame.rows = total;
    return frame;
  }
  size_t shown = 0;
  // Ten one-row lines in a room of 5 keep four: the fifth would need 4 + 1 rows and one more for
  // the note. The loop always stops before the last line, since all of them together exceed the
  // room, so the note counts at least one.
  for (; shown < lines.size(); ++shown) {
    const std::string more = MoreLines(lines.size() - shown - 1);
    const int needed = RowsOf(lines[shown].size(), columns);
    // The line fits only if the note about the lines after it still does.
    if (frame.rows + needed + RowsOf(more.size(), columns) > room) break;
    frame.text += lines[shown] + "\n";
    frame.rows += needed;
  }
  const std::string more = MoreLines(lines.size() - shown);
  frame.text += more + "\n";
  frame.rows += RowsOf(more.size(), columns);
  return frame;
}

void InPlaceView::Erase() {
  // Back to the first line of the last drawing and clear to the end of the
  // screen.
  if (rows_ > 0) printf("\x1b[%dF\x1b[J", rows_);
  // Makes a second Erase in a row do nothing, so it cannot eat into the output above.
  rows_ = 0;
}

void InPlaceView::Draw(const std::string& text) {
  int columns = 0;
  int rows = 0;
  // Without a known size both become 0, and FitToTerminal passes the text whole, counting one row
  // per line.
  if (!tool_os::TerminalSize(stdout, &columns, &rows)) columns = rows = 0;
  const TerminalFrame frame = FitToTerminal(text, columns, rows);
  // Needs the row count of the old drawing, so it has to run before rows_ takes the new one.
  Erase();
  fputs(frame.text.c_str(), stdout);
  fflush(stdout);
  rows_ = frame.rows;
}

// Leaves rows_ at 0 after erasing, so this text is never taken for a drawing to be erased.
void InPlaceView::DrawLast(const std::string& text) {
  Erase();
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

}  // namespace xqos_probe
