// What both programs' mains share: the command line (--config, --check-config,
// --help, --version) and the exit codes.
#ifndef LINKPROBE_SERVICE_COMMON_SERVICE_MAIN_H
#define LINKPROBE_SERVICE_COMMON_SERVICE_MAIN_H

#include <string>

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

// Parses the command line; false with *exit_code when the program is to end
// (after --help, --version or a bad command line).
bool ParseServiceOptions(int argc, char** argv, const char* program, const char* usage,
                         const char* default_config, ServiceOptions* out, int* exit_code);

}  // namespace service

#endif
