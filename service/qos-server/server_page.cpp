#include "qos-server/server_page.h"

#include "qos-server/server_settings.h"

namespace qos_server {

service::ProgramPage ServerPage() {
  service::ProgramPage page;
  page.name = "qos-server";
  page.section = 8;
  page.summary = "QoS discovery server: lists the live relay nodes";
  page.synopsis = {"[--config FILE] [--check-config]", "--help | --version"};
  page.description = {
      "The QoS discovery server: answers QOS_GET_REQ with the relay nodes that answer its own "
      "queries (one a node every interval; listed while the last answer is younger than three "
      "intervals). Events are logged one a line on standard error."};
  page.options = {{"--config FILE", "the settings file (default /etc/linkprobe/qos-server.ini)"},
                  {"--check-config",
                   "read the settings file, name every fault in it or say that it is "
                   "good, and end"},
                  {"--help", "print this and end"},
                  {"--version", "print the version and end"}};
  page.signals = {{"SIGTERM, SIGINT", "stop"},
                  {"SIGHUP",
                   "read the settings file again without dropping a datagram: the keys marked "
                   "reload take effect at once, the others at the next start"}};
  page.exit_codes = {{"0", "stopped"},
                     {"1", "a socket or the metrics address could not be bound"},
                     {"2", "a bad command line"},
                     {"3", "a bad settings file"}};
  page.files = {{"/etc/linkprobe/qos-server.ini", "the settings file"}};
  page.see_also = {"qos-server.ini(5)", "qos-node(8)", "qos-load(1)"};
  page.sections = &ServerSettingsTable().sections();
  page.keys = ServerSettingsTable().Docs();
  return page;
}

}  // namespace qos_server
