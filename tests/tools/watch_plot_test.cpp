// The watch's picture: lost rounds drawn where no node's round-trip time can
// be, reference lines (a link's set round-trip time) beside the nodes' lines,
// and a drawing refused, with the reason, for input it cannot read or that
// holds no rounds, leaving no picture behind.
#include "watch_plot.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using json = nlohmann::json;

json Round(int round, const std::vector<json>& nodes) {
  return {{"event", "round"},
          {"round", round},
          {"server", "127.0.0.1"},
          {"port", 8000},
          {"nodes", nodes}};
}

json Answered(const std::string& address, double rtt_us) {
  return {{"address", address}, {"port", 4000}, {"answered", true}, {"rtt_us", rtt_us}};
}

json Lost(const std::string& address) {
  return {{"address", address}, {"port", 4000}, {"answered", false}, {"rtt_us", nullptr}};
}

// The y values of the inline data block `name` of the script.
std::vector<double> BlockValues(const std::string& script, const std::string& name) {
  std::vector<double> values;
  std::istringstream in(script.substr(script.find(name + " << EOD\n")));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line != "EOD") {
    if (line.empty()) continue;
    double x = 0;
    double y = 0;
    std::istringstream(line) >> x >> y;
    values.push_back(y);
  }
  return values;
}

TEST(WatchPlot, LostRoundsHideNoOtherNodesPoint) {
  // Round-trip times of loopback size (tens of microseconds) and of a slow
  // node, with losses in the same rounds.
  for (double fast_us : {20.0, 40000.0}) {
    SCOPED_TRACE(fast_us);
    const std::vector<json> lines = {
        Round(1, {Answered("127.0.0.2", fast_us), Lost("127.0.0.3")}),
        Round(2, {Answered("127.0.0.2", fast_us * 2), Lost("127.0.0.3")}),
        Round(3, {Lost("127.0.0.2"), Answered("127.0.0.3", fast_us * 3)}),
    };
    const std::string script =
        xqos_probe::GnuplotScript(lines, "out.svg", xqos_probe::PlotFormat::kSvg);
    const size_t range = script.find("set yrange [");
    ASSERT_NE(range, std::string::npos) << script;
    const double bottom = std::stod(script.substr(range + 12));
    double lowest_rtt = 1e300;
    for (const char* block : {"$rtt0", "$rtt1"}) {
      for (double y : BlockValues(script, block)) lowest_rtt = std::min(lowest_rtt, y);
    }
    EXPECT_NEAR(lowest_rtt, fast_us / 1000.0, 1e-9);
    for (const char* block : {"$lost0", "$lost1"}) {
      const std::vector<double> lost = BlockValues(script, block);
      EXPECT_FALSE(lost.empty()) << block;
      for (double y : lost) {
        EXPECT_LT(y, 0.0) << block << " drawn among the round-trip times";
        EXPECT_GT(y, bottom) << block << " drawn outside the picture";
      }
    }
  }
}

TEST(WatchPlot, RefusesWhatItCannotDrawAndLeavesNoPicture) {
  const std::string work = test_support::ProgramFile("watch_plot_work");
  ASSERT_TRUE(test_support::MakeEmptyFolder(work));
  const std::string folder = test_support::NativePath(work);
  ASSERT_TRUE(test_support::WriteFile(work + "\\summary.jsonl",
                                      R"({"event":"summary","rounds":0,"nodes":[]})"
                                      "\n"));
  ASSERT_TRUE(test_support::WriteFile(work + "\\empty.jsonl", ""));
  struct Case {
    const char* data;
    std::string said;  // a part of the message
  } cases[] = {
      {"missing.jsonl", "cannot read \"" + folder + "/missing.jsonl\": "},
      {"summary.jsonl", folder + "/summary.jsonl holds no rounds to draw"},
      {"empty.jsonl", folder + "/empty.jsonl holds no rounds to draw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string picture = folder + "/picture.svg";
    // An old picture must not pass for a new one either.
    ASSERT_TRUE(test_support::WriteFile(work + "\\picture.svg", "<svg/>"));
    std::string message;
    EXPECT_FALSE(xqos_probe::DrawPlot(folder + "/" + c.data, picture, {}, &message));
    EXPECT_NE(message.find(c.said), std::string::npos) << message;
    EXPECT_EQ(message.find("gnuplot"), std::string::npos) << message;
    if (std::string(c.data) != "missing.jsonl") {
      EXPECT_EQ(test_support::ReadFile(work + "\\picture.svg"), "") << "a picture was left";
    }
  }
}

TEST(PlotReference, ReadsLabelAndMilliseconds) {
  const struct {
    const char* text;
    bool ok;
    const char* label;
    double ms;
  } cases[] = {
      {"10.77.0.11=20", true, "10.77.0.11", 20},
      {"10.77.0.11:7001=2.5", true, "10.77.0.11:7001", 2.5},
      {"a=b=300", true, "a=b", 300},  // the last '=' ends the label
      {"zero=0", true, "zero", 0},
      {"no-number=", false, "", 0},
      {"=20", false, "", 0},
      {"twenty", false, "", 0},
      {"neg=-1", false, "", 0},
      {"tail=20ms", false, "", 0},
      {"nan=nan", false, "", 0},
      {"inf=inf", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    xqos_probe::PlotReference reference;
    ASSERT_EQ(xqos_probe::ParsePlotReference(c.text, &reference), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(reference.label, c.label);
    EXPECT_DOUBLE_EQ(reference.ms, c.ms);
  }
}

json LabRound(int round, double rtt_a_ms) {
  json nodes = json::array();
  nodes.push_back(
      {{"address", "10.77.0.11"}, {"port", 7001}, {"answered", true}, {"rtt_us", rtt_a_ms * 1000}});
  nodes.push_back(
      {{"address", "10.77.0.12"}, {"port", 7002}, {"answered", false}, {"rtt_us", nullptr}});
  return {{"event", "round"},
          {"round", round},
          {"server", "10.77.0.10"},
          {"port", 7000},
          {"nodes", nodes}};
}

// The plot command's part that draws a level line at `ms`, or "" when none.
std::string LevelLine(const std::string& script, const std::string& ms) {
  const std::string start = ms + " with lines dt 2";
  const size_t at = script.find(start);
  if (at == std::string::npos) return "";
  const size_t end = script.find_first_of(",\n", at);
  return script.substr(at, end - at);
}

TEST(PlotReference, DrawnAsDashedLevelLinesInTheNodesColour) {
  const std::vector<json> lines = {LabRound(1, 20.4), LabRound(2, 20.6)};
  const std::vector<xqos_probe::PlotReference> references = {
      {"10.77.0.11", 20}, {"10.77.0.12:7002", 80}, {"ping's 'median'", 20.5}, {"elsewhere", 300}};
  const std::string script =
      xqos_probe::GnuplotScript(lines, "out.svg", xqos_probe::PlotFormat::kSvg, references);
  const struct {
    const char* ms;
    const char* colour;
    const char* title;
  } cases[] = {
      {"20", "lc 1", "title '10.77.0.11: 20 ms set'"},
      {"80", "lc 2", "title '10.77.0.12:7002: 80 ms set'"},
      {"20.5", "lc rgb 'gray40'", "title 'ping''s ''median'': 20.5 ms set'"},
      {"300", "lc rgb 'gray40'", "title 'elsewhere: 300 ms set'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    const std::string line = LevelLine(script, c.ms);
    ASSERT_NE(line, "") << script;
    EXPECT_NE(line.find(c.colour), std::string::npos) << line;
    EXPECT_NE(line.find(c.title), std::string::npos) << line;
  }
  // Without references the picture has no level line at all.
  EXPECT_EQ(xqos_probe::GnuplotScript(lines, "out.svg", xqos_probe::PlotFormat::kSvg)
                .find("with lines dt 2"),
            std::string::npos);
}

}  // namespace
