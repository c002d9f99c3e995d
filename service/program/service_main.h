// What both programs' mains share: the command line (--config, --check-config,
// --help, --version), the exit codes, and the signals served while running.
#ifndef LINKPROBE_SERVICE_PROGRAM_SERVICE_MAIN_H
#define LINKPROBE_SERVICE_PROGRAM_SERVICE_MAIN_H

#include <stdint.h>

#include <memory>
#include <string>

#include "base/service_log.h"
#include "metrics/metrics_http.h"

namespace service {

enum ServiceExit : int {
  kExitStopped = 0,      // stopped by SIGTERM or SIGINT, everything written
  kExitFailed = 1,       // could not run: a socket or the metrics address could not be bound
  kExitUsage = 2,        // a bad command line
  kExitBadSettings = 3,  // the settings file cannot be read or has a fault
  kExitStoreAway = 4,    // the store could not be opened at start
};

struct ServiceOptions {
  std::string config;
  bool check_only = false;
};

// How a program reads its settings file.
template <typename Settings>
using SettingsRead = bool (*)(const std::string& path, Settings* out, std::string* problem);

// The start every program makes: names the program in the log, parses the
// command line, reads the settings file and answers --check-config. True
// when the program is to run on, with the signals blocked for every thread
// it starts; false with *exit_code when it is to end (after --help,
// --version, a bad command line, a bad settings file or --check-config).
template <typename Settings>
bool StartProgram(int argc, char** argv, const char* program, const char* usage,
                  const char* default_config, SettingsRead<Settings> read, ServiceOptions* options,
                  Settings* settings, int* exit_code);

// A program's main, its one way out: the start above, then `run` with the
// options and settings when the program is to run on; the exit code either
// way (`run` answers one of ServiceExit).
template <typename Settings, typename Run>
int ServiceMain(int argc, char** argv, const char* program, const char* usage,
                const char* default_config, SettingsRead<Settings> read, Run run) {
  ServiceOptions options;
  Settings settings;
  int exit_code = kExitStopped;
  if (StartProgram<Settings>(argc, argv, program, usage, default_config, read, &options, &settings,
                             &exit_code)) {
    exit_code = run(options, settings);
  }
  return exit_code;
}

bool ParseServiceOptions(int argc, char** argv, const char* program, const char* usage,
                         const char* default_config, ServiceOptions* out, int* exit_code);
// The settings file's outcome: its problem logged (exit 3), or with
// --check-config the word that it is good (exit 0); true to run on.
bool SettingsOutcome(const ServiceOptions& options, bool read, const std::string& problem,
                     int* exit_code);

template <typename Settings>
bool StartProgram(int argc, char** argv, const char* program, const char* usage,
                  const char* default_config, SettingsRead<Settings> read, ServiceOptions* options,
                  Settings* settings, int* exit_code) {
  if (!ParseServiceOptions(argc, argv, program, usage, default_config, options, exit_code)) {
    return false;
  }
  std::string problem;
  const bool good = read(options->config, settings, &problem);
  return SettingsOutcome(*options, good, problem, exit_code);
}

// Waits for the next SIGHUP; false once a stop is asked for.
bool WaitForReload();

// Serves the signals until a stop: at each SIGHUP the settings file is read
// again and what it holds goes to `apply`; a file that cannot be read leaves
// the running settings as they are, and the log says so.
template <typename Settings, typename Apply>
void ServeSignals(const ServiceOptions& options, SettingsRead<Settings> read, Apply apply) {
  while (WaitForReload()) {
    Settings fresh;
    std::string problem;
    if (!read(options.config, &fresh, &problem)) {
      LogEvent("settings not read again, the running ones stay: %s", problem.c_str());
      continue;
    }
    apply(fresh);
  }
}

// Starts the metrics endpoint when `wanted` and logs where it listens; false
// (with the reason logged) when it cannot listen. *out stays null when not
// wanted.
[[nodiscard]] bool StartMetricsIfWanted(bool wanted, const std::string& address, uint16_t port,
                                        const MetricsBoard* board,
                                        std::unique_ptr<MetricsEndpoint>* out);

}  // namespace service

#endif
