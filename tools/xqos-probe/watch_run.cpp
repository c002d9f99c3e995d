/*
 * Runs a watch as a loop of timed rounds and turns what each one gives into output and an exit
 * code. A round creates a fresh handle, reads its nodes into the running statistics, builds one
 * JSON line and then destroys the handle. That line goes through a single output step, which feeds
 * both standard output and the data file, while people get a redrawn table or plain rows instead.
 * When the loop ends, by count or by interrupt, the summary is written the same way, and the
 * picture is drawn from the data file.
 */
#include "watch_run.h"

#include <stdio.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "probe_failure.h"
#include "probe_output.h"
#include "probe_report.h"
#include "qos_json.h"
#include "tool_os.h"
#include "watch_plot.h"
#include "watch_stats.h"
#include "watch_view.h"
#include "xqos/xqos_api.h"

namespace xqos_probe {

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

class Watch {
 public:
  // Keeps a reference to the options, so they must outlive the watch. JSON output rules out
  // redrawing, even on a terminal.
  explicit Watch(const WatchOptions& options)
      : options_(options), in_place_(!options.json && tool_os::RedrawsInPlace(stdout)) {}

  int Run() {
    if (!options_.plot_path.empty()) {
      data_path_ = PlotDataPath(options_.plot_path);
      // Truncation drops the rounds of an earlier run: run.svg and run.png both keep theirs in
      // run.jsonl. Opening comes before the first round, so an unwritable path costs no probing.
      data_.open(data_path_, std::ios::binary | std::ios::trunc);
      if (!data_) {
        fprintf(stderr, "xqos-probe: cannot write \"%s\", where the rounds of the plot go\n",
                data_path_.c_str());
        return 2;
      }
    }
    tool_os::CatchInterrupt();
    Clock::time_point next = Clock::now();
    for (int round = 1; options_.count == 0 || round <= options_.count; ++round) {
      if (round > 1) {
        // With a 1000 ms interval, a round that took 300 ms leaves about 700 to wait. One that
        // took 1400 gives -400, so the next starts at once.
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        if (wait.count() > 0 && !tool_os::SleepUnlessInterrupted(static_cast<int>(wait.count()))) {
          break;
        }
      }
      // Catches an interrupt that came during a round too long to leave any wait.
      if (tool_os::Interrupted()) break;
      // Counted from this round's actual start, so a late round shifts the later ones and no burst
      // follows to catch up.
      next = Clock::now() + std::chrono::milliseconds(options_.interval_ms);
      RunRound(round);
    }
    return Finish();
  }

 private:
  void RunRound(int round) {
    RoundOutcome outcome;
    outcome.round = round;
    xqos_api_handle* handle = nullptr;
    const Clock::time_point start = Clock::now();
    // Ctrl-C cancels the creation under way: the watch ends without waiting
    // for the round, which counts nowhere. The flag has no wake: the
    // creation looks at it every few tens of ms.
    const xqos_create_options create = {options_.business_id, options_.server.c_str(),
                                        options_.port, tool_os::InterruptFlag(), nullptr};
    const xqos_status status = xqos_create(&create, &handle);
    if (status == XQOS_ERR_CANCELLED) return;
    outcome.create_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    json line = {{"event", "round"},
                 {"round", round},
                 {"server", options_.server},
                 {"port", options_.port},
                 {"create_ms", outcome.create_ms}};
    if (status != XQOS_OK) {
      stats_.AddFailedRound();
      outcome.error = DescribeFailure(status, options_.server, options_.port);
      line["error"] = outcome.error;
    } else {
      outcome.listed = true;
      outcome.nodes = Observe(handle, options_.server.c_str());
      // Must come before the table is drawn, which then already includes this round.
      outcome.change = stats_.AddRound(round, outcome.nodes);
      ++listed_rounds_;
      line["nodes"] = NodesToJson(handle, options_.server.c_str());
      line["appeared"] = KeysToJson(outcome.change.appeared);
      line["disappeared"] = KeysToJson(outcome.change.disappeared);
      if (options_.report) {
        line["report"] = SendReport(handle, options_.report_business_id, options_.server);
        outcome.report = ReportLine(line["report"]);
      }
      // Only now, as the nodes' JSON and the report above still read from the handle.
      xqos_destroy_api_handle(&handle);
    }
    Emit(line);
    // Emit has already printed the round, and rows or a table would break up the JSON lines.
    if (options_.json) return;
    if (in_place_) {
      view_.Draw(Header(round, &outcome) + StatsTable(stats_));
    } else {
      fputs(RoundRows(outcome).c_str(), stdout);
      fflush(stdout);
    }
  }

  int Finish() {
    const bool interrupted = tool_os::Interrupted();
    Emit(SummaryToJson(stats_, interrupted));
    if (!options_.json) {
      std::string text = "summary: " + std::to_string(stats_.rounds()) + " rounds";
      if (stats_.failed_rounds() > 0) {
        text += ", " + std::to_string(stats_.failed_rounds()) + " without a node list";
      }
      if (interrupted) text += ", interrupted";
      text += "\n" + StatsTable(stats_);
      if (in_place_) {
        view_.DrawLast(text);
      } else {
        fputs(text.c_str(), stdout);
      }
      fflush(stdout);
    }
    // One round with a list is enough for 0, even if others failed or the list was empty.
    int code = listed_rounds_ > 0 ? 0 : 1;
    if (!options_.plot_path.empty()) {
      // Closed first, so that the drawing reads a complete file.
      data_.close();
      std::string problem;
      if (!DrawPlot(data_path_, options_.plot_path, options_.references, &problem)) {
        fprintf(stderr, "xqos-probe: %s\n", problem.c_str());
        code = 1;
      }
    }
    return code;
  }

  std::string Header(int round, const RoundOutcome* outcome) const {
    std::string text = "xqos-probe: server " + options_.server + ":" +
                       std::to_string(options_.port) + ", round " + std::to_string(round);
    if (options_.count > 0) text += " of " + std::to_string(options_.count);
    text += ", every " + std::to_string(options_.interval_ms) + " ms (Ctrl-C ends it)\n";
    if (!outcome->listed) {
      text += "last round: no node list: " + outcome->error + "\n";
    } else {
      char line[128] = {};
      snprintf(line, sizeof(line), "last round: %zu nodes in %.1f ms\n", outcome->nodes.size(),
               outcome->create_ms);
      text += line;
      for (const NodeKey& key : outcome->change.appeared)
        text += "  appeared: " + key.Text() + "\n";
      for (const NodeKey& key : outcome->change.disappeared) {
        text += "  gone from the list: " + key.Text() + "\n";
      }
      if (!outcome->report.empty()) text += outcome->report + "\n";
    }
    return text;
  }

  // Flushes each line, so a reader of the pipe or file sees a round as soon as it ends. Without a
  // picture the file was never opened and is skipped.
  void Emit(const json& line) {
    const std::string text = qos_json::Dump(line);
    if (options_.json) {
      printf("%s\n", text.c_str());
      fflush(stdout);
    }
    if (data_.is_open()) data_ << text << "\n" << std::flush;
  }

  const WatchOptions& options_;
  const bool in_place_;
  WatchStats stats_;
  InPlaceView view_;
  std::string data_path_;
  std::ofstream data_;
  int listed_rounds_ = 0;
};

}  // namespace

int RunWatch(const WatchOptions& options) {
  Watch watch(options);
  return watch.Run();
}

}  // namespace xqos_probe
