#include "qos-server/server_page.h"

#include "qos-server/server_settings.h"

namespace qos_server {

service::ProgramPage ServerPage() {
  service::ProgramPage page;
  page.name = "qos-server";
  page.section = 8;
  page.summary = "QoS discovery server: lists the live relay nodes";
  page.description = {
      "The QoS discovery server: answers QOS_GET_REQ with the relay nodes that answer its own "
      "queries (one a node every interval; listed while the last answer is younger than three "
      "intervals). Events are logged one a line on standard error."};
  service::AddDaemonBasics("/etc/linkprobe/qos-server.ini", &page);
  page.signals.insert(page.signals.begin(), {"SIGTERM, SIGINT", "stop"});
  page.see_also = {"qos-server.ini(5)", "qos-node(8)", "qos-load(1)"};
  page.sections = &ServerSettingsTable().sections();
  page.keys = ServerSettingsTable().Docs();
  return page;
}

}  // namespace qos_server
