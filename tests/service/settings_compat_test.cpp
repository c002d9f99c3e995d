// Settings files as they were written before: each file of settings_files/
// (copies of deploy/, of the README's examples and of what the tests, the
// demo, the lab and the benchmark write) reads exactly as its .read file
// says, which holds what the reader of the time made of it. The files now in
// deploy/ read the same as the copies of their earlier form.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "settings_dump.h"

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The dump of a settings file read by its program, or its fault.
std::string ReadAndDump(const std::string& path) {
  std::vector<std::string> faults;
  if (path.find("server") != std::string::npos) {
    qos_server::ServerSettings settings;
    if (!qos_server::ReadServerSettings(path, &settings, &faults)) return "fault: " + faults[0];
    return service_test::DumpServerSettings(settings);
  }
  qos_node::NodeSettings settings;
  if (!qos_node::ReadNodeSettings(path, &settings, &faults)) return "fault: " + faults[0];
  return service_test::DumpNodeSettings(settings);
}

std::vector<std::string> Fixtures() {
  std::vector<std::string> names;
  DIR* dir = opendir(LP_SETTINGS_FILES);
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ini") == 0) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsCompat, EveryEarlierFileReadsAsItDid) {
  const std::vector<std::string> names = Fixtures();
  ASSERT_GE(names.size(), 14u) << "settings files in " << LP_SETTINGS_FILES;
  for (const std::string& name : names) {
    const std::string path = std::string(LP_SETTINGS_FILES) + "/" + name;
    EXPECT_EQ(ReadAndDump(path), FileText(path + ".read")) << name;
  }
}

TEST(SettingsCompat, TheDeployedFilesReadAsTheirEarlierForm) {
  for (const char* program : {"qos-node", "qos-server"}) {
    const std::string deployed = std::string(LP_DEPLOY) + "/" + program + ".ini";
    const std::string earlier = std::string(LP_SETTINGS_FILES) + "/deploy-" + program + ".ini.read";
    EXPECT_EQ(ReadAndDump(deployed), FileText(earlier)) << deployed;
  }
}

}  // namespace
