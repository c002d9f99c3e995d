// Command line of linkprobe-host.
#ifndef LINKPROBE_TOOLS_HOST_OPTIONS_H
#define LINKPROBE_TOOLS_HOST_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

namespace lphost {

// One SetData call, in the order given.
struct DataItem {
  bool is_text = false;
  int index = 0;
  int32_t value = 0;
  std::string text;
};

struct HostOptions {
  std::string registry;  // the framework INI; empty: Varno.ini beside the program
  std::string module;    // empty: linkprobe.dll / liblinkprobe.so beside the program
  std::string factory;   // empty: Morfab.dll / libMorfab.so beside the program
  uint32_t creator = 1;
  std::vector<DataItem> data;
  int reports = 1;
  bool sync = false;
  double timeout_s = 20;
  bool quiet = false;  // do not echo the module's lines
};

extern const char kUsage[];

// Fills `options`. True when the host is to run; false with *exit_code when
// it is not (0 after --help or --version, 2 after a bad command line, both
// printed).
bool ParseOptions(int argc, char** argv, HostOptions* options, int* exit_code);

}  // namespace lphost

#endif
