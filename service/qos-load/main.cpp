// qos-load: queries and reports sent to a qos-node or qos-server on loopback,
// bounded in count and time; prints what was sent and answered as one JSON
// line.
#include <stdio.h>

#include <string>

#include "base/endpoint.h"
#include "command_line.h"
#include "qos-load/load_page.h"
#include "qos-load/load_run.h"

int main(int argc, char** argv) {
  qos_load::LoadSettings settings;
  std::string target;
  bool discover = false;
  std::string report_size = "small";
  lptool::CommandLine line("qos-load", service::HelpText(qos_load::LoadPage()));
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
  if (!service::ParseEndpoint(target, 1, &settings.target_address, &settings.target_port)) {
    return line.Fail("--target: " + service::NotAnEndpoint(target));
  }
  if (!qos_load::ParseReportSize(report_size, &settings.report_size)) {
    return line.Fail("--report-size: \"" + report_size + "\" is not small, medium or large");
  }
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
