#include "service_settings.h"

#include "os/os.h"
#include "os/os_host.h"
#include "tool_os.h"

namespace lphost {
namespace {

constexpr int kValueSize = 1024;

std::string Internal(std::string path) {
  if (!path.empty()) os_path_to_internal(&path[0]);
  return path;
}

std::string ReadValue(const std::string& internal_file, const char* section, const char* key) {
  char value[kValueSize] = {};
  os_ini_read_string(internal_file.c_str(), section, key, "", value, kValueSize);
  return value;
}

}  // namespace

std::string ServiceSettingsPath(const std::string& registry, const std::string& program_folder) {
  // As the stand-in's registry service answers the component's question for
  // its root directory.
  const std::string ini = Internal(registry);
  std::string root;
  if (os_ini_read_int(ini.c_str(), "Registry", "KeyAbsent", 0) == 0 &&
      os_ini_read_int(ini.c_str(), "Registry", "ValueAbsent", 0) == 0) {
    root = ReadValue(ini, "Registry", "RootPath");
  }
  if (root.empty()) root = program_folder;
  return tool_os::NativePath(Internal(root) + "\\config\\Service.ini");
}

std::string NothingSentReason(const std::string& path) {
  const std::string internal = Internal(path);
  const std::string why = "nothing will be sent: ";
  if (!os_file_exists(internal.c_str())) {
    return why + "there is no settings file " + path +
           ", which names the QoS server ([XQosCfg] dns)";
  }
  const std::string name = ReadValue(internal, "XQosCfg", "dns");
  if (name.find_first_not_of(' ') == std::string::npos) {
    return why + "the settings file " + path +
           " names no QoS server ([XQosCfg] dns is missing or empty)";
  }
  return {};
}

}  // namespace lphost
