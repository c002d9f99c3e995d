// What the component will find in its settings file, worked out by the host
// before the component runs: without a QoS server's name it never sends a
// report, and the host can say so at once instead of waiting for reports
// that cannot come.
#ifndef LINKPROBE_TOOLS_SERVICE_SETTINGS_H
#define LINKPROBE_TOOLS_SERVICE_SETTINGS_H

#include <string>

namespace lphost {

// The component's settings file, config\Service.ini under its root
// directory: the stand-in's [Registry] RootPath in the framework INI
// `registry` (a path in this platform's form) when it gives one, else the
// folder of `program` (the host executable). In this platform's form.
std::string ServiceSettingsPath(const std::string& registry, const std::string& program_folder);

// Empty when the file at `path` names a QoS server ([XQosCfg] dns); else
// why nothing will be sent, in the user's terms.
std::string NothingSentReason(const std::string& path);

}  // namespace lphost

#endif
