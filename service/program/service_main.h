// What both programs' mains share: the command line (--config, --check-config,
// --help, --version), the exit codes, and the signals served while running.
#ifndef LINKPROBE_SERVICE_PROGRAM_SERVICE_MAIN_H
#define LINKPROBE_SERVICE_PROGRAM_SERVICE_MAIN_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/service_log.h"
#include "base/settings_file.h"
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

// How a program reads its settings file: false with every fault.
template <typename Settings>
using SettingsRead = bool (*)(const std::string& path, Settings* out,
                              std::vector<std::string>* faults);
// What a program tries beyond reading, at --check-config and at start: what
// the start would refuse, found without changing anything. 0 when good, else
// the exit code the start would end with and the problem.
template <typename Settings>
using StartCheck = int (*)(const Settings& settings, std::string* problem);

// The start every program makes: names the program in the log, parses the
// command line, reads the settings file, tries it with `check` (may be
// null) and answers --check-config. True when the program is to run on, with
// the signals blocked for every thread it starts; false with *exit_code when
// it is to end (after --help, --version, a bad command line, a bad settings
// file, a failed check or --check-config).
template <typename Settings>
bool StartProgram(int argc, char** argv, const char* program, const std::string& usage,
                  const char* default_config, SettingsRead<Settings> read,
                  StartCheck<Settings> check, ServiceOptions* options, Settings* settings,
                  int* exit_code);

// A program's main, its one way out: the start above, then `run` with the
// options and settings when the program is to run on; the exit code either
// way (`run` answers one of ServiceExit).
template <typename Settings, typename Run>
int ServiceMain(int argc, char** argv, const char* program, const std::string& usage,
                const char* default_config, SettingsRead<Settings> read, StartCheck<Settings> check,
                Run run) {
  ServiceOptions options;
  Settings settings;
  int exit_code = kExitStopped;
  if (StartProgram<Settings>(argc, argv, program, usage, default_config, read, check, &options,
                             &settings, &exit_code)) {
    exit_code = run(options, settings);
  }
  return exit_code;
}

bool ParseServiceOptions(int argc, char** argv, const char* program, const std::string& usage,
                         const char* default_config, ServiceOptions* out, int* exit_code);
// The settings file's outcome: each fault logged on a line of its own, and
// their count when there are several (exit 3), or the check's problem (exit
// `checked` when it is not 0), or with --check-config the word that it is
// good (exit 0); true to run on.
bool SettingsOutcome(const ServiceOptions& options, bool read,
                     const std::vector<std::string>& faults, int checked,
                     const std::string& problem, int* exit_code);

// A reload's log: the faults of a file read again (the running settings
// stay), or the keys that changed but wait for the next start.
void LogReloadFaults(const std::vector<std::string>& faults);
void LogRestartKeys(const std::vector<std::string>& changed);

template <typename Settings>
bool StartProgram(int argc, char** argv, const char* program, const std::string& usage,
                  const char* default_config, SettingsRead<Settings> read,
                  StartCheck<Settings> check, ServiceOptions* options, Settings* settings,
                  int* exit_code) {
  if (!ParseServiceOptions(argc, argv, program, usage, default_config, options, exit_code)) {
    return false;
  }
  std::vector<std::string> faults;
  const bool good = read(options->config, settings, &faults);
  std::string problem;
  const int checked = good && check ? check(*settings, &problem) : 0;
  return SettingsOutcome(*options, good, faults, checked, problem, exit_code);
}

// Puts `prefix`_build_info{version} = 1 on the board, with the version
// --version prints.
void ShowBuildInfo(MetricsBoard* board, const std::string& prefix);

// Waits for the next SIGHUP; false once a stop is asked for.
bool WaitForReload();

// Serves the signals until a stop: at each SIGHUP the settings file is read
// again and what it holds goes to `apply`; a file with faults leaves the
// running settings as they are, and the log names each fault.
template <typename Settings, typename Apply>
void ServeSignals(const ServiceOptions& options, SettingsRead<Settings> read, Apply apply) {
  while (WaitForReload()) {
    Settings fresh;
    std::vector<std::string> faults;
    if (!read(options.config, &fresh, &faults)) {
      LogReloadFaults(faults);
      continue;
    }
    apply(fresh);
  }
}

// Starts the metrics endpoint when `wanted` and logs where it listens; false
// when it cannot listen, with the reason logged as a fault of the setting at
// `spot`. *out stays null when not wanted.
[[nodiscard]] bool StartMetricsIfWanted(bool wanted, const std::string& address, uint16_t port,
                                        const SettingSpot& spot, const MetricsBoard* board,
                                        std::unique_ptr<MetricsEndpoint>* out);

}  // namespace service

#endif
