#include "common/service_main.h"

#include "command_line.h"

namespace service {

bool ParseServiceOptions(int argc, char** argv, const char* program, const char* usage,
                         const char* default_config, ServiceOptions* out, int* exit_code) {
  out->config = default_config;
  lptool::CommandLine line(program, usage);
  line.Text("--config", "FILE", &out->config).Flag("--check-config", &out->check_only);
  return line.Parse(argc, argv, exit_code);
}

}  // namespace service
