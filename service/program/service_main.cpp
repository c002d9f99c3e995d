#include "program/service_main.h"

#include "base/service_log.h"
#include "base/signals.h"
#include "command_line.h"

namespace service {

bool ParseServiceOptions(int argc, char** argv, const char* program, const char* usage,
                         const char* default_config, ServiceOptions* out, int* exit_code) {
  SetLogProgram(program);
  out->config = default_config;
  lptool::CommandLine line(program, usage);
  line.Text("--config", "FILE", &out->config).Flag("--check-config", &out->check_only);
  return line.Parse(argc, argv, exit_code);
}

bool SettingsOutcome(const ServiceOptions& options, bool read, const std::string& problem,
                     int* exit_code) {
  if (!read) {
    LogEvent("%s", problem.c_str());
    *exit_code = kExitBadSettings;
    return false;
  }
  if (options.check_only) {
    LogEvent("%s: the settings are good", options.config.c_str());
    *exit_code = kExitStopped;
    return false;
  }
  BlockServiceSignals();
  return true;
}

bool WaitForReload() {
  for (;;) {
    const SignalEvent event = WaitForSignal(1.0);
    if (event == SignalEvent::kStop) return false;
    if (event == SignalEvent::kReload) return true;
  }
}

bool StartMetricsIfWanted(bool wanted, const std::string& address, uint16_t port,
                          const MetricsBoard* board, std::unique_ptr<MetricsEndpoint>* out) {
  if (!wanted) return true;
  std::string problem;
  *out = StartMetricsEndpoint(address, port, board, &problem);
  if (!*out) {
    LogEvent("%s", problem.c_str());
    return false;
  }
  LogEvent("metrics on http://%s:%u/metrics", address.c_str(),
           static_cast<unsigned>((*out)->port()));
  return true;
}

}  // namespace service
