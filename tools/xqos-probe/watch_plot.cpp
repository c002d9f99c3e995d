#include "watch_plot.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tool_files.h"
#include "tool_os.h"

namespace xqos_probe {

namespace {

using json = nlohmann::json;

// A watch's lines, kept of a whole day's rounds many times over.
constexpr size_t kMostDataBytes = 512u * 1024u * 1024u;

// Each queried entry of a round line adds to one of the two lists, so a round in which the node
// was not listed is in neither.
struct Series {
  std::string name;  // address:port
  std::vector<std::pair<int, double>> answered;
  std::vector<int> lost;
};

// A text as a gnuplot single-quoted string, where nothing but the quote
// itself (doubled) is special; the texts come from the server's node list.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A line break would split the quoted string over two script lines, so it is dropped. The text
    // it's becomes 'it''s'.
    if (c == '\n' || c == '\r') continue;
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

// Changes only the ASCII letters, whatever the locale; other bytes pass through.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Finds the node's series or appends an empty one. The pointer goes into the vector, so the next
// append can invalidate it: use it before calling again. The order of first appearance fixes each
// node's block number and colour.
Series* SeriesFor(std::vector<Series>* all, const std::string& name) {
  for (Series& series : *all) {
    if (series.name == name) return &series;
  }
  all->push_back({name, {}, {}});
  return &all->back();
}

// The JSON object lines of the file; false with the reason when it cannot
// be read.
bool ReadLines(const std::string& path, std::vector<json>* lines, std::string* problem) {
  std::string text;
  if (!lptool::ReadWholeFile(path, kMostDataBytes, &text, problem)) return false;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    if (!row.empty() && row.back() == '\r') row.pop_back();
    json line = json::parse(row, nullptr, false);
    if (!line.is_discarded() && line.is_object()) lines->push_back(line);
  }
  return true;
}

bool IsRound(const json& line) {
  return line.value("event", "") == "round" && line.contains("nodes");
}

// A step for the round-trip axis of 1, 2 or 5 times a power of ten, giving
// about five tics up to `top`.
double TicStep(double top) {
  double step = 1e-3;
  while (step * 5 < top) {
    if (step * 2 * 5 >= top) return step * 2;
    if (step * 5 * 5 >= top) return step * 5;
    step *= 10;
  }
  return step;
}

// The colour index of the node series a reference names, or 0 for none.
size_t ColourOf(const std::vector<Series>& all, const std::string& label) {
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string& name = all[i].name;
    if (name == label || name.substr(0, name.find_last_of(':')) == label) return i + 1;
  }
  return 0;
}

std::string Number(double value) {
  char text[32] = {};
  snprintf(text, sizeof(text), "%g", value);
  return text;
}

// The rounds of a watch, node by node.
struct Rounds {
  std::vector<Series> all;
  int last_round = 1;
  std::string server;  // address:port
};

Rounds CollectRounds(const std::vector<json>& lines) {
  Rounds rounds;
  for (const json& line : lines) {
    if (!IsRound(line)) continue;
    const int round = line.value("round", 0);
    if (round > rounds.last_round) rounds.last_round = round;
    if (rounds.server.empty() && line.contains("server")) {
      rounds.server = line.value("server", "") + ":" + std::to_string(line.value("port", 0));
    }
    for (const json& node : line["nodes"]) {
      if (node.value("own_entry", false)) continue;
      Series* series = SeriesFor(
          &rounds.all, node.value("address", "?") + ":" + std::to_string(node.value("port", 0)));
      if (node.value("answered", false) && node["rtt_us"].is_number()) {
        series->answered.push_back({round, node["rtt_us"].get<double>() / 1000.0});
      } else {
        series->lost.push_back(round);
      }
    }
  }
  return rounds;
}

// The picture's terminal: SVG, or PNG through cairo where gnuplot has it.
void WriteTerminal(PlotFormat format, std::ostringstream* out) {
  if (format == PlotFormat::kSvg) {
    *out << "set terminal svg size 960,540 dynamic background rgb 'white' font 'sans,11'\n";
  } else {
    *out << "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
            "  set terminal pngcairo size 960,540 background rgb 'white' font 'sans,10'\n"
            "} else {\n"
            "  set terminal png size 960,540 background rgb 'white'\n"
            "}\n";
  }
}

// Each node's points as data blocks ($rtt<i>, $lost<i>); whether any round
// was lost.
bool WriteSeriesData(const std::vector<Series>& all, double lost_at, std::ostringstream* out) {
  bool any_lost = false;
  for (size_t i = 0; i < all.size(); ++i) {
    // A blank line ends a stretch of the line: lost rounds leave a gap.
    *out << "$rtt" << i << " << EOD\n";
    int previous = -1;
    for (const auto& point : all[i].answered) {
      if (previous >= 0 && point.first != previous + 1) *out << "\n";
      *out << point.first << " " << point.second << "\n";
      previous = point.first;
    }
    // Lost rounds are crosses in the strip below the zero line, each node's
    // a little beside the others' so that rounds lost by several nodes show
    // them all.
    const double offset =
        all.size() > 1 ? 0.3 * (static_cast<double>(i) / static_cast<double>(all.size() - 1) - 0.5)
                       : 0.0;
    *out << "EOD\n$lost" << i << " << EOD\n";
    for (int round : all[i].lost) *out << round + offset << " " << lost_at << "\n";
    *out << "EOD\n";
    any_lost = any_lost || !all[i].lost.empty();
  }
  return any_lost;
}

// What the plot command draws: each node's line and lost rounds, the key's
// mark for a lost round, and the reference levels.
std::vector<std::string> PlotParts(const std::vector<Series>& all,
                                   const std::vector<PlotReference>& references, bool any_lost) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string colour = " lc " + std::to_string(i + 1);
    const std::string title = " title " + Quoted(all[i].name);
    if (all[i].answered.empty()) {
      parts.push_back("NaN with linespoints" + colour + title);
    } else {
      parts.push_back("$rtt" + std::to_string(i) + " using 1:2 with linespoints" + colour +
                      " pt 7 ps 0.6" + title);
    }
    if (!all[i].lost.empty()) {
      parts.push_back("$lost" + std::to_string(i) + " using 1:2 with points" + colour +
                      " pt 2 ps 1.6 notitle");
    }
  }
  if (any_lost) parts.push_back("NaN with points lc rgb 'black' pt 2 ps 1.6 title 'lost (x)'");
  for (const PlotReference& reference : references) {
    const size_t colour = ColourOf(all, reference.label);
    parts.push_back(Number(reference.ms) + " with lines dt 2 lw 1.5 " +
                    (colour > 0 ? "lc " + std::to_string(colour) : std::string("lc rgb 'gray40'")) +
                    " title " + Quoted(reference.label + ": " + Number(reference.ms) + " ms set"));
  }
  if (parts.empty()) parts.push_back("NaN notitle");
  return parts;
}

}  // namespace

bool ParsePlotReference(const std::string& text, PlotReference* reference) {
  const size_t equals = text.find_last_of('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) return false;
  const std::string number = text.substr(equals + 1);
  char* end = nullptr;
  const double ms = strtod(number.c_str(), &end);
  // Finite, not negative, and nothing after the number.
  if (end == nullptr || *end != '\0' || !(ms >= 0 && ms < 1e9)) return false;
  reference->label = text.substr(0, equals);
  reference->ms = ms;
  return true;
}

bool PlotFormatOf(const std::string& path, PlotFormat* format) {
  const size_t dot = path.find_last_of('.');
  const size_t folder = path.find_last_of("/\\");
  // The dot must come after the last folder separator: "run.d/plot" has a dot but no extension.
  if (dot == std::string::npos || (folder != std::string::npos && dot < folder)) return false;
  const std::string extension = Lower(path.substr(dot));
  if (extension == ".svg") {
    *format = PlotFormat::kSvg;
  } else if (extension == ".png") {
    *format = PlotFormat::kPng;
  } else {
    return false;
  }
  // Refuses a name that is nothing but an extension: in "out/.svg" the dot is at 4 and the name
  // also starts at 4. *format has been set by then, so callers must go by the answer.
  return dot > (folder == std::string::npos ? 0 : folder + 1);
}

// Expects a name that PlotFormatOf accepts, where the last dot starts the extension: "out/run.svg"
// gives "out/run.jsonl".
std::string PlotDataPath(const std::string& plot_path) {
  return plot_path.substr(0, plot_path.find_last_of('.')) + ".jsonl";
}

std::string GnuplotScript(const std::vector<json>& lines, const std::string& output,
                          PlotFormat format, const std::vector<PlotReference>& references) {
  const Rounds rounds = CollectRounds(lines);
  std::ostringstream out;
  WriteTerminal(format, &out);
  // Lost rounds are drawn in a strip of their own below the zero line, where
  // no round-trip time can be, so that they hide no other node's point.
  double highest = 0;
  for (const Series& series : rounds.all) {
    for (const auto& point : series.answered) highest = std::max(highest, point.second);
  }
  const double step = TicStep(highest > 0 ? highest : 1.0);
  const double lost_at = -step / 2;
  out << "set output " << Quoted(output) << "\n"
      << "set title " << Quoted("round-trip time per node, server " + rounds.server)
      << " noenhanced\n"
      << "set xlabel 'round'\nset ylabel 'round-trip time (ms)'\n"
      << "set key outside right top noenhanced\nset grid\n"
      << "set xrange [0.5:" << rounds.last_round << ".5]\nset yrange [" << -step << ":*]\n"
      << "set ytics 0, " << step << "\nset ytics add ('lost' " << lost_at << ")\n";
  if (rounds.last_round <= 30) out << "set xtics 1\n";
  const bool any_lost = WriteSeriesData(rounds.all, lost_at, &out);
  const std::vector<std::string> parts = PlotParts(rounds.all, references, any_lost);
  out << "plot ";
  for (size_t i = 0; i < parts.size(); ++i) out << (i ? ", \\\n     " : "") << parts[i];
  out << "\n";
  return out.str();
}

bool DrawPlot(const std::string& data_path, const std::string& plot_path,
              const std::vector<PlotReference>& references, std::string* message) {
  PlotFormat format = PlotFormat::kSvg;
  if (!PlotFormatOf(plot_path, &format)) {
    *message = "\"" + plot_path + "\" is not a .svg or .png file name";
    return false;
  }
  std::vector<json> lines;
  std::string problem;
  if (!ReadLines(data_path, &lines, &problem)) {
    *message = "no plot: " + problem;
    return false;
  }
  // An old picture must not pass for the new one.
  static_cast<void>(remove(plot_path.c_str()));
  // Nothing to draw: said so, and no empty picture is made.
  if (std::none_of(lines.begin(), lines.end(), IsRound)) {
    *message = "no plot: " + data_path + " holds no rounds to draw";
    return false;
  }
  const char* named = getenv("GNUPLOT");
  const std::string wanted = named != nullptr && *named != '\0' ? named : "gnuplot";
  std::string program;
  if (!tool_os::FindProgram(wanted, &program)) {
    *message = "no plot: gnuplot (" + wanted +
               ") was not found; install it (Debian: gnuplot-nox) and draw the rounds in " +
               data_path + " again with --plot " + plot_path + " --from " + data_path;
    return false;
  }
  const int status =
      tool_os::RunWithInput(program, GnuplotScript(lines, plot_path, format, references));
  std::ifstream drawn(plot_path, std::ios::binary);
  if (status != 0 || !drawn || drawn.peek() == std::ifstream::traits_type::eof()) {
    *message = "no plot: " + program + " did not draw " + plot_path +
               (status < 0 ? " (it could not be started)"
                           : " (exit status " + std::to_string(status) + ")");
    return false;
  }
  return true;
}

}  // namespace xqos_probe
