// qos-load: queries and reports sent to a qos-node or qos-server on loopback,
// bounded in count and time; prints what was sent and answered as one JSON
// line.
#include <stdio.h>

#include <string>

#include "base/settings_file.h"
#include "command_line.h"
#include "qos-load/load_run.h"

namespace {

const char kUsage[] =
    "usage: qos-load --target ADDRESS:PORT [--source ADDRESS] [--ports N] [--threads N]\n"
    "                [--queries N] [--reports N] [--rate N] [--time-limit SECONDS]\n"
    "                [--wait SECONDS] [--seq-start N] [--business-id N]\n"
    "                [--report-size small|medium|large] [--count-any]\n"
    "       qos-load --target ADDRESS:PORT --discover [--wait SECONDS]\n"
    "       qos-load --help | --version\n"
    "Sends on loopback only (127.0.0.0/8), or inside a named network namespace (a\n"
    "lab's, made with ip netns add). Datagram i (from 0: the queries first, then the\n"
    "reports) has Seq --seq-start + i (1 by default); report i carries CltID\n"
    "\"load-i\" and its first item QosID i.\n"
    "  --report-size small (the default): one item, a general appendix holding i;\n"
    "                medium: one of 64 variants, 1 to 4 items of integers and a\n"
    "                text, about 175 bytes; large: one of 64 variants, 2 to 6 items\n"
    "                of integers, texts and byte runs, a few hundred bytes to a few KB\n"
    "  --rate N      datagrams a second in all (0, the default: as fast as possible)\n"
    "  --discover    one discovery query; prints the listed nodes as JSON\n"
    "  --count-any   count every datagram received as an answer (a bare echo's)\n"
    "Prints {\"queries_sent\",\"reports_sent\",\"answers\",\"send_failures\",\"elapsed_s\",...};\n"
    "sent counts what the kernel took.\n"
    "Exit codes: 0 done, 1 no answer to --discover, 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  qos_load::LoadSettings settings;
  std::string target;
  bool discover = false;
  std::string report_size = "small";
  lptool::CommandLine line("qos-load", kUsage);
  line.Text("--target", "ADDRESS:PORT", &target)
      .Text("--source", "ADDRESS", &settings.source_address)
      .Number("--ports", "N", 1, 4096, &settings.ports)
      .Number("--threads", "N", 1, 64, &settings.threads)
      .Number("--queries", "N", 0, 100000000, &settings.queries)
      .Number("--reports", "N", 0, 100000000, &settings.reports)
      .Number("--rate", "N", 0, 100000000, &settings.rate)
      .Seconds("--time-limit", "SECONDS", 3600, &settings.time_limit_s)
      .Seconds("--wait", "SECONDS", 600, &settings.wait_s)
      .Number("--seq-start", "N", 0, 0xFFFFFFFFll, &settings.seq_start)
      .Number("--business-id", "N", INT32_MIN, INT32_MAX, &settings.business_id)
      .Text("--report-size", "small|medium|large", &report_size)
      .Flag("--discover", &discover)
      .Flag("--count-any", &settings.count_any);
  int exit_code = 0;
  if (!line.Parse(argc, argv, &exit_code)) return exit_code;
  const size_t colon = target.rfind(':');
  int64_t port = 0;
  uint32_t ip = 0;
  if (colon == std::string::npos || !service::ParseDottedAddress(target.substr(0, colon), &ip) ||
      !service::ParseInteger(target.substr(colon + 1), 1, 65535, &port)) {
    return line.Fail("--target: \"" + target + "\" is not ADDRESS:PORT");
  }
  if (!qos_load::ParseReportSize(report_size, &settings.report_size)) {
    return line.Fail("--report-size: \"" + report_size + "\" is not small, medium or large");
  }
  settings.target_address = target.substr(0, colon);
  settings.target_port = static_cast<uint16_t>(port);
  if (settings.threads > settings.ports) settings.ports = settings.threads;
  std::string problem;
  if (discover) {
    std::string json;
    if (!qos_load::Discover(settings, &json, &problem)) {
      fprintf(stderr, "qos-load: %s\n", problem.c_str());
      return 1;
    }
    printf("%s\n", json.c_str());
    return 0;
  }
  qos_load::LoadResult result;
  if (!qos_load::RunLoad(settings, &result, &problem)) return lptool::Complain("qos-load", problem);
  const double sent = static_cast<double>(result.queries_sent + result.reports_sent);
  printf(
      "{\"queries_sent\":%lld,\"reports_sent\":%lld,\"bytes_sent\":%lld,\"answers\":%lld,"
      "\"send_failures\":%lld,\"elapsed_s\":%.6f,\"send_rate\":%.1f,\"answer_rate\":%.1f,"
      "\"timed_out\":%s}\n",
      static_cast<long long>(result.queries_sent), static_cast<long long>(result.reports_sent),
      static_cast<long long>(result.bytes_sent), static_cast<long long>(result.answers),
      static_cast<long long>(result.send_failures), result.elapsed_s,
      result.elapsed_s > 0 ? sent / result.elapsed_s : 0.0,
      result.elapsed_s > 0 ? static_cast<double>(result.answers) / result.elapsed_s : 0.0,
      result.timed_out ? "true" : "false");
  return 0;
}
