// Every value a program takes from its settings file, one "name = value"
// line each, so two readings of a file can be compared whole.
#ifndef LINKPROBE_TESTS_SERVICE_SETTINGS_DUMP_H
#define LINKPROBE_TESTS_SERVICE_SETTINGS_DUMP_H

#include <string>

#include "qos-node/node_settings.h"
#include "qos-server/server_settings.h"

namespace service_test {

std::string DumpNodeSettings(const qos_node::NodeSettings& settings);
std::string DumpServerSettings(const qos_server::ServerSettings& settings);

}  // namespace service_test

#endif
