/*
 * Loads the Morfab module once per process and gives tests its exports, its settings file and its
 * services. Tests first reach the module through Loaded(), whose result they all share, and
 * ServiceHolder borrows services from the factory found there. SettingsFile writes its file before
 * pointing the variable at it.
 */
#include "morfab_fixture.h"

#include <chrono>
#include <thread>

#include "os/os.h"
#include "support/test_support.h"

namespace morfab_test {

// The local static runs the lambda on the first call only, so a failed load is remembered too:
// every pointer stays null, and tests assert on create before going further.
const Morfab& Loaded() {
  static const Morfab loaded = [] {
    Morfab m;
    m.module = os_module_load(test_support::ProgramFile("Morfab.dll").c_str());
    if (m.module == nullptr) return m;
    m.create = test_support::ModuleSymbol<VarnoCreateComponentFn>(m.module, "CreateComponent");
    m.get_records = test_support::ModuleSymbol<MorfabGetRecordsFn>(m.module, "MorfabGetRecords");
    m.clear_records =
        test_support::ModuleSymbol<MorfabClearRecordsFn>(m.module, "MorfabClearRecords");
    m.get_stats = test_support::ModuleSymbol<MorfabGetStatsFn>(m.module, "MorfabGetStats");
    return m;
  }();
  return loaded;
}

varno::IComponentFactory* Morfab::Factory() const {
  if (create == nullptr) return nullptr;
  return static_cast<varno::IComponentFactory*>(create(varno::kComponentFactoryId, 0));
}

std::vector<MorfabRecord> Morfab::Records() const {
  // A null buffer with capacity 0 asks only for the number of records.
  std::vector<MorfabRecord> records(get_records(nullptr, 0));
  uint32_t count = get_records(records.data(), static_cast<uint32_t>(records.size()));
  // The count may change between the two calls, so the smaller wins: sized for 3 and told 5 keeps
  // 3, told 2 keeps 2.
  records.resize(count < records.size() ? count : records.size());
  return records;
}

MorfabStats Morfab::Stats() const {
  MorfabStats stats = {};
  get_stats(&stats);
  return stats;
}

void SetSettingsVariable(const std::string& value) {
  test_support::SetEnvironment("MORFAB_INI", value);
}

SettingsFile::SettingsFile(const std::string& contents)
    : path_(test_support::ProgramFile("morfab_test_") + std::to_string(os_process_id()) + ".ini") {
  Rewrite(contents);
  SetSettingsVariable(path_);
}

SettingsFile::~SettingsFile() {
  test_support::RemoveFile(path_);
  // The variable is left naming a different path, not the removed file.
  SetSettingsVariable(path_ + ".absent");
}

void SettingsFile::Rewrite(const std::string& contents) {
  test_support::WriteFile(path_, contents);
}

bool WaitUntil(const std::function<bool()>& condition, int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // The condition is tested before the clock, so even a limit of 0 tests it once.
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
  // Clearing the pointer makes a second call, or the destructor after an early GiveBack, answer 0
  // without returning the service twice.
  service_ = nullptr;
  return taken;
}

}  // namespace morfab_test
