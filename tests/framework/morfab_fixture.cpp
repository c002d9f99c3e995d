#include "morfab_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/os.h"

namespace morfab_test {

const Morfab& Loaded() {
  static const Morfab loaded = [] {
    Morfab m;
    m.module = os_module_load((ProgramDirectory() + "\\Morfab.dll").c_str());
    if (m.module == nullptr) return m;
    m.create =
        reinterpret_cast<VarnoCreateComponentFn>(os_module_symbol(m.module, "CreateComponent"));
    m.get_records =
        reinterpret_cast<MorfabGetRecordsFn>(os_module_symbol(m.module, "MorfabGetRecords"));
    m.clear_records =
        reinterpret_cast<MorfabClearRecordsFn>(os_module_symbol(m.module, "MorfabClearRecords"));
    m.get_stats = reinterpret_cast<MorfabGetStatsFn>(os_module_symbol(m.module, "MorfabGetStats"));
    return m;
  }();
  return loaded;
}

varno::IComponentFactory* Morfab::Factory() const {
  if (create == nullptr) return nullptr;
  return static_cast<varno::IComponentFactory*>(create(varno::kComponentFactoryId, 0));
}

std::vector<MorfabRecord> Morfab::Records() const {
  std::vector<MorfabRecord> records(get_records(nullptr, 0));
  uint32_t count = get_records(records.data(), static_cast<uint32_t>(records.size()));
  records.resize(count < records.size() ? count : records.size());
  return records;
}

MorfabStats Morfab::Stats() const {
  MorfabStats stats = {};
  get_stats(&stats);
  return stats;
}

std::string ProgramDirectory() {
  char path[1024] = {};
  os_executable_path(path, sizeof path);
  std::string text(path);
  size_t cut = text.find_last_of('\\');
  return cut == std::string::npos ? std::string(".") : text.substr(0, cut);
}

std::string NativePath(const std::string& internal_path) {
  std::string path(internal_path);
#if !defined(_WIN32)
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
#endif
  return path;
}

std::string ReadWholeFile(const std::string& internal_path) {
  std::ifstream in(NativePath(internal_path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void RemoveFile(const std::string& internal_path) {
  static_cast<void>(remove(NativePath(internal_path).c_str()));
}

void SetSettingsVariable(const std::string& value) {
#if defined(_WIN32)
  _putenv_s("MORFAB_INI", value.c_str());
#else
  setenv("MORFAB_INI", value.c_str(), 1);
#endif
}

SettingsFile::SettingsFile(const std::string& contents)
    : path_(ProgramDirectory() + "\\morfab_test_" + std::to_string(os_process_id()) + ".ini") {
  Rewrite(contents);
  SetSettingsVariable(path_);
}

SettingsFile::~SettingsFile() {
  RemoveFile(path_);
  SetSettingsVariable(path_ + ".absent");
}

void SettingsFile::Rewrite(const std::string& contents) {
  std::ofstream out(NativePath(path_), std::ios::binary | std::ios::trunc);
  out << contents;
}

bool WaitUntil(const std::function<bool()>& condition, int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

ServiceHolder::ServiceHolder(int32_t id, const char* registry_path)
    : service_(Loaded().Factory()->GetService(id, registry_path)) {}

ServiceHolder::~ServiceHolder() { GiveBack(); }

int ServiceHolder::GiveBack() {
  if (service_ == nullptr) return 0;
  int taken = Loaded().Factory()->ReturnService(service_);
  service_ = nullptr;
  return taken;
}

}  // namespace morfab_test
