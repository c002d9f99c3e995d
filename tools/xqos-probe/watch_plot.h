// A picture of a watch: each node's round-trip time over the rounds, lost
// rounds marked, one line per node named by its address in the legend. It is
// drawn by gnuplot from the watch's JSON lines, so any saved run can be drawn
// again later.
#ifndef LINKPROBE_TOOLS_XQOS_PROBE_WATCH_PLOT_H
#define LINKPROBE_TOOLS_XQOS_PROBE_WATCH_PLOT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace xqos_probe {

enum class PlotFormat { kSvg, kPng };

// The format a picture's file name asks for (.svg or .png, any case); false
// for any other name.
bool PlotFormatOf(const std::string& path, PlotFormat* format);
// Where the JSON lines of a watch drawn as `plot_path` are kept: the same
// name with .jsonl in place of the picture's extension.
std::string PlotDataPath(const std::string& plot_path);

// A round-trip time to compare the measured ones with, drawn as a dashed
// level line: the delay a link was set up with, say. A label that names a
// node (its address, or address:port) takes that node's colour.
struct PlotReference {
  std::string label;
  double ms = 0;
};

// "LABEL=MS" (MS a number of milliseconds, 0 or more) into *reference.
bool ParsePlotReference(const std::string& text, PlotReference* reference);

// The gnuplot script that draws the round lines among `lines` into `output`,
// with the reference lines.
std::string GnuplotScript(const std::vector<nlohmann::json>& lines, const std::string& output,
                          PlotFormat format, const std::vector<PlotReference>& references = {});

// Draws the JSON lines in `data_path` into `plot_path` with gnuplot (the
// program named by the GNUPLOT environment variable, else "gnuplot" on the
// PATH). True when the picture was written; otherwise *message says why.
bool DrawPlot(const std::string& data_path, const std::string& plot_path,
              const std::vector<PlotReference>& references, std::string* message);

}  // namespace xqos_probe

#endif
