#include "program/service_main.h"

#include "base/service_log.h"
#include "base/signals.h"
#include "command_line.h"

namespace service {

bool ParseServiceOptions(int argc, char** argv, const char* program, const std::string& usage,
                         const char* default_config, ServiceOptions* out, int* exit_code) {
  SetLogProgram(program);
  out->config = default_config;
  lptool::CommandLine line(program, usage);
  line.Text("--config", "FILE", &out->config).Flag("--check-config", &out->check_only);
  return line.Parse(argc, argv, exit_code);
}

bool SettingsOutcome(const ServiceOptions& options, bool read,
                     const std::vector<std::string>& faults, int checked,
                     const std::string& problem, int* exit_code) {
  if (read && checked != 0) {
    LogError("%s", problem.c_str());
    *exit_code = checked;
    return false;
  }
  if (!read) {
    for (const std::string& fault : faults) LogError("%s", fault.c_str());
    if (faults.size() > 1) LogError("%s: %zu faults", options.config.c_str(), faults.size());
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

void ShowBuildInfo(MetricsBoard* board, const std::string& prefix) {
  board
      ->Gauge(prefix + "_build_info", "Always 1; the program's version as a label.",
              {{"version", lptool::ToolVersion()}})
      ->Set(1);
}

void LogReloadFaults(const std::vector<std::string>& faults) {
  for (const std::string& fault : faults) {
    LogError("settings not read again, the running ones stay: %s", fault.c_str());
  }
}

void LogRestartKeys(const std::vector<std::string>& changed) {
  if (changed.empty()) return;
  std::string keys;
  for (const std::string& key : changed) keys += (keys.empty() ? "" : ", ") + key;
  LogWarning("changed in the file, taken at the next start: %s", keys.c_str());
}

bool WaitForReload() {
  for (;;) {
    const SignalEvent event = WaitForSignal(1.0);
    if (event == SignalEvent::kStop) return false;
    if (event == SignalEvent::kReload) return true;
  }
}

bool StartMetricsIfWanted(bool wanted, const std::string& address, uint16_t port,
                          const SettingSpot& spot, const MetricsBoard* board,
                          std::unique_ptr<MetricsEndpoint>* out) {
  if (!wanted) return true;
  std::string problem;
  *out = StartMetricsEndpoint(address, port, board, &problem);
  if (!*out) {
    LogError("%s", spot.Fault(problem).c_str());
    return false;
  }
  LogEvent("metrics on http://%s:%u/metrics", address.c_str(),
           static_cast<unsigned>((*out)->port()));
  return true;
}

}  // namespace service
