// xqos-probe: creates a probe handle against a QoS server and prints the node
// table; optionally sends one report to a node chosen as the engine chooses.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "probe_failure.h"
#include "probe_output.h"
#include "probe_report.h"
#include "qos_json.h"
#include "tool_files.h"
#include "watch_plot.h"
#include "watch_run.h"
#include "xqos/xqos_api.h"

namespace {

using json = nlohmann::ordered_json;

// The 1000 shown for --interval repeats the default in Options, so the two must change together.
const char kUsage[] =
    "usage: xqos-probe --server ADDR [--port N|-] [--business-id N] [--json]\n"
    "                  [--report BUSINESS_ID] [--count N] [--interval MS] [--plot FILE]\n"
    "                  [--reference LABEL=MS]...\n"
    "       xqos-probe --plot FILE --from ROUNDS.jsonl [--reference LABEL=MS]...\n"
    "       xqos-probe --help | --version\n"
    "  --port -        reads the port from the first line of standard input, either a\n"
    "                  number or qos-sim's ready line (qos-sim | xqos-probe --port -:\n"
    "                  on Linux qos-sim ends when the probe has finished; elsewhere give\n"
    "                  qos-sim --exit-after-rounds N or --time-limit)\n"
    "  --count N       watches the nodes for N rounds (0: until Ctrl-C), each round one\n"
    "                  discovery and one query per node; per node: rounds answered and\n"
    "                  lost, round-trip time min/median/max/mean deviation, last score\n"
    "                  and group, times usable. With --json one line per round and a\n"
    "                  summary line. Ctrl-C ends the watch early, with the summary.\n"
    "  --interval MS   from the start of one round to the next (1000); a round lasts\n"
    "                  at least until its last answer, and one with a lost node until\n"
    "                  the node query's deadline of 3 s, so rounds can be further apart\n"
    "  --plot FILE     draws each node's round-trip time over the rounds into FILE\n"
    "                  (.svg or .png) with gnuplot; the rounds' JSON lines are kept\n"
    "                  beside it in FILE's name with .jsonl\n"
    "  --from ROUNDS   draws the picture from JSON lines saved before, probing nothing\n"
    "  --reference LABEL=MS  a dashed level line at MS ms in the picture (a link's set\n"
    "                  delay, say); a LABEL naming a node (address or address:port)\n"
    "                  takes its colour\n";

// Filled by the setters in DefineOptions and read by Run. Initial values stand for options not
// given. The numbers are long because Number writes a long; they are narrowed to the engine's
// types only after the command line has checked their ranges.
struct Options {
  std::string server;
  long port = 8000;
  bool port_from_stdin = false;
  long business_id = 0;
  bool json = false;
  bool report = false;
  long report_business_id = 0;
  bool watch = false;  // --count or --plot given: rounds, then a summary
  // With --plot but no --count, this default makes the watch a single round; 0 means no limit.
  long count = 1;
  long interval_ms = 1000;
  std::string plot;
  std::string from;
  std::vector<xqos_probe::PlotReference> references;
};

// Parses a whole number from low to high. A rejected text returns before *out is written, so the
// value already there stays.
bool Number(const char* text, long low, long high, long* out) {
  long long value = 0;
  if (!lptool::ParseWholeNumber(text, low, high, &value)) return false;
  *out = static_cast<long>(value);
  return true;
}

// The options as the command line names them, each written into *options.
void DefineOptions(lptool::CommandLine* line, Options* options) {
  // The setters keep the pointer to *options, so it must outlive the parse. An empty Verdict
  // accepts the value; a text is the complaint about it.
  line->Text("--server", "ADDR", &options->server)
      .Option("--port", "N|-",
              [options](const std::string& value) -> lptool::Verdict {
                options->port_from_stdin = value == "-";
                // A "-" skips the number check and leaves port as it was until PortFromStdin
                // replaces it.
                if (options->port_from_stdin || Number(value.c_str(), 0, 65535, &options->port)) {
                  return {};
                }
                return lptool::Quoted(value) + " is not a port number";
              })
      .Number("--business-id", "N", INT32_MIN, INT32_MAX, &options->business_id)
      .Flag("--json", &options->json)
      .Option("--report", "BUSINESS_ID",
              [options](const std::string& value) -> lptool::Verdict {
                // A flag of its own is needed because 0 and negative numbers are valid business
                // ids, so no value of the id could mean "not given".
                options->report = true;
                if (Number(value.c_str(), INT32_MIN, INT32_MAX, &options->report_business_id))
                  return {};
                return lptool::Quoted(value) + " is not a number from " +
                       std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX);
              })
      .Option("--count", "N",
              [options](const std::string& value) -> lptool::Verdict {
                // Even --count 1 selects the watch, with its rounds and summary, rather than the
                // node table of ProbeOnce.
                options->watch = true;
                if (Number(value.c_str(), 0, 100000000, &options->count)) return {};
                return lptool::Quoted(value) + " is not a count of rounds (0 to 100000000)";
              })
      .Number("--interval", "MS", 0, 86400000, &options->interval_ms,
              "a time in milliseconds from 0 to 86400000")
      .Option("--plot", "FILE",
              [options](const std::string& value) -> lptool::Verdict {
                options->watch = true;
                options->plot = value;
                // Only the check matters here and the format is dropped; DrawPlot works it out
                // again from the name. A bad name is thus refused before any probing: "run.svg"
                // passes, "run.pdf" and "out/.svg" do not.
                xqos_probe::PlotFormat format;
                if (xqos_probe::PlotFormatOf(value, &format)) return {};
                return lptool::Quoted(value) + " is not a .svg or .png file name";
              })
      .Text("--from", "ROUNDS", &options->from)
      .Option("--reference", "LABEL=MS", [options](const std::string& value) -> lptool::Verdict {
        xqos_probe::PlotReference reference;
        // The split is at the last "=", so "a=b=12.5" gives the label "a=b" and 12.5 ms.
        if (!xqos_probe::ParsePlotReference(value, &reference)) {
          return lptool::Quoted(value) + " is not LABEL=MS with MS a time in milliseconds";
        }
        // The option may be repeated; the levels keep command-line order, which is also their
        // order in the picture's key.
        options->references.push_back(reference);
        return {};
      });
}

// Whether the options given go together: a picture for --reference and
// --from, rounds that can be read, a server unless drawing from rounds.
// False with *exit_code.
bool OptionsFit(const lptool::CommandLine& line, const Options& options, int* exit_code) {
  // Tested before the --from branch so that it holds for saved rounds and live probing alike.
  if (!options.references.empty() && options.plot.empty()) {
    *exit_code = line.Fail("--reference is a line in the picture: give --plot FILE too");
    return false;
  }
  // This branch always returns, so drawing from saved rounds never asks for --server.
  if (!options.from.empty()) {
    if (options.plot.empty()) {
      *exit_code = line.Fail("--from draws a picture: give --plot FILE.svg or FILE.png");
      return false;
    }
    // Rounds that cannot be read are a bad input, said before any drawing.
    const std::string problem = lptool::ReadProblem(options.from);
    // An empty text means the file can be read.
    if (!problem.empty()) {
      *exit_code = lptool::Complain("xqos-probe", "--from: " + problem);
      return false;
    }
    return true;
  }
  if (options.server.empty()) {
    *exit_code = line.Fail("--server is missing: give the QoS server's address");
    return false;
  }
  return true;
}

// True when the probe is to run; false with *exit_code (0 after --help or
// --version, 2 after a bad command line).
bool Parse(int argc, char** argv, Options* options, int* exit_code) {
  lptool::CommandLine line("xqos-probe", kUsage);
  DefineOptions(&line, options);
  // The order matters: after --help or a bad option, Parse has already set *exit_code, and
  // OptionsFit must not go on to complain about a missing server.
  return line.Parse(argc, argv, exit_code) && OptionsFit(line, *options, exit_code);
}

// Takes one line from standard input: "9000" and {"server":{"port":9000}} both give port 9000. The
// plain number is tried first.
bool PortFromStdin(long* port) {
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  if (Number(line.c_str(), 0, 65535, port)) return true;
  // With exceptions switched off, text that is not JSON comes back as a discarded value, tested
  // next.
  json ready = json::parse(line, nullptr, false);
  if (ready.is_discarded() || !ready.contains("server")) return false;
  *port = ready["server"].value("port", -1L);
  // A ready line without a port yields the default -1, which fails this range check.
  return *port >= 0 && *port <= 65535;
}

// Prints a progress line to standard error at most once a second while the
// handle is being created.
class Progress {
 public:
  // The thread starts in the body, once all members are initialised, because Run uses the mutex,
  // the condition variable and done_ straight away.
  explicit Progress(std::string target) : target_(std::move(target)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Progress() {
    {
      // Setting done_ under the lock keeps the change from slipping in between the waiting
      // thread's test and its sleep, where the wake-up would be lost.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    // The thread uses this object's members, so it must end before they are destroyed; destroying
    // a joinable std::thread would also terminate the program.
    thread_.join();
  }

 private:
  void Run() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait gives up the mutex while sleeping. It answers false when a second passes with done_
    // unset, which prints a line, and true as soon as done_ is set, which ends the loop. A
    // creation shorter than a second prints nothing.
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
      // Measured from the start rather than counted per wake-up, so late wake-ups do not add up to
      // a wrong time.
      const long seconds = static_cast<long>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
              .count());
      // Standard error keeps these lines out of the table or JSON on standard output.
      fprintf(stderr, "xqos-probe: discovery and node query against %s, %ld s\n", target_.c_str(),
              seconds);
    }
  }
  std::string target_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  bool done_ = false;
  std::thread thread_;
};

// Draws the picture of rounds saved before.
int DrawSaved(const Options& options) {
  std::string problem;
  if (xqos_probe::DrawPlot(options.from, options.plot, options.references, &problem)) return 0;
  fprintf(stderr, "xqos-probe: %s\n", problem.c_str());
  return 1;
}

// The narrowing casts lose nothing: the parser holds count to 100000000 and interval to 86400000,
// both within an int, and the port to 65535.
int Watch(const Options& options) {
  xqos_probe::WatchOptions watch;
  watch.server = options.server;
  watch.port = static_cast<uint16_t>(options.port);
  watch.business_id = static_cast<int32_t>(options.business_id);
  watch.count = static_cast<int>(options.count);
  watch.interval_ms = static_cast<int>(options.interval_ms);
  watch.json = options.json;
  watch.plot_path = options.plot;
  watch.references = options.references;
  watch.report = options.report;
  watch.report_business_id = static_cast<int32_t>(options.report_business_id);
  return xqos_probe::RunWatch(watch);
}

// The node table of a handle made in `elapsed_ms`, and the report sent, if
// one was asked for.
void PrintNodes(const Options& options, xqos_api_handle* handle, double elapsed_ms) {
  json report = nullptr;
  // The report goes out before anything is printed, so both output forms can include its result.
  if (options.report) {
    report = xqos_probe::SendReport(handle, static_cast<int32_t>(options.report_business_id),
                                    options.server);
  }
  if (options.json) {
    json document = {{"server", options.server},
                     {"port", options.port},
                     {"business_id", options.business_id},
                     {"create_ms", elapsed_ms},
                     {"nodes", xqos_probe::NodesToJson(handle, options.server.c_str())}};
    // The key is present only when a report was asked for; ordered_json keeps insertion order, so
    // it comes last.
    if (options.report) document["report"] = report;
    printf("%s\n", qos_json::Dump(document).c_str());
  } else {
    printf("server %s:%ld, %d nodes, created in %.1f ms\n", options.server.c_str(), options.port,
           handle->node_count, elapsed_ms);
    // fputs prints the table as it stands, so a "%" in it is not taken as a format.
    fputs(xqos_probe::NodesToTable(handle).c_str(), stdout);
    if (options.report) printf("%s\n", xqos_probe::ReportLine(report).c_str());
  }
}

// One probe handle: made, its nodes printed, released.
int ProbeOnce(const Options& options) {
  xqos_api_handle* handle = nullptr;
  const auto start = std::chrono::steady_clock::now();
  xqos_status status = XQOS_OK;
  {
    // The inner scope ends the progress thread before any result is printed, so no progress line
    // can appear after it. The time measured below therefore includes stopping that thread.
    Progress progress(options.server + ":" + std::to_string(options.port));
    // The server pointer refers to text owned by options, which outlives the call.
    const xqos_create_options create = {static_cast<int32_t>(options.business_id),
                                        options.server.c_str(), static_cast<uint16_t>(options.port),
                                        nullptr, nullptr};
    status = xqos_create(&create, &handle);
  }
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (status != XQOS_OK) {
    const std::string problem =
        xqos_probe::DescribeFailure(status, options.server, static_cast<uint16_t>(options.port));
    fprintf(stderr, "xqos-probe: %s\n", problem.c_str());
    // With --json a failure also gives a document on standard output, so a program reading it
    // finds the reason there.
    if (options.json) printf("%s\n", qos_json::Dump({{"error", problem}}).c_str());
    return 1;
  }
  PrintNodes(options, handle, elapsed_ms);
  // Released only after PrintNodes, which still reads the handle and may send through it.
  xqos_destroy_api_handle(&handle);
  return 0;
}

// Saved rounds come first, so --from never waits on standard input, even with --port -. Otherwise
// the port must be settled before Watch or ProbeOnce reads it, which is why options is not const.
int Run(Options* options) {
  if (!options->from.empty()) return DrawSaved(*options);
  if (options->port_from_stdin && !PortFromStdin(&options->port)) {
    fprintf(stderr, "xqos-probe: no port on standard input\n");
    return 2;
  }
  return options->watch ? Watch(*options) : ProbeOnce(*options);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int exit_code = 0;
  // When Parse answers false it has set exit_code itself; otherwise Run's answer replaces it.
  if (Parse(argc, argv, &options, &exit_code)) exit_code = Run(&options);
  return exit_code;
}
