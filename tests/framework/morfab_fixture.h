// Shared pieces of the stand-in's tests: the loaded Morfab module with its
// exports, the test's own settings file, and waiting with a deadline.
#ifndef TESTS_FRAMEWORK_MORFAB_FIXTURE_H
#define TESTS_FRAMEWORK_MORFAB_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "morfab/morfab_inspect.h"
#include "varno/module_exports.h"
#include "varno/services.h"

namespace morfab_test {

// The stand-in as a host sees it: loaded once per process from beside the
// test program, through the OS layer.
struct Morfab {
  void* module = nullptr;
  VarnoCreateComponentFn create = nullptr;
  MorfabGetRecordsFn get_records = nullptr;
  MorfabClearRecordsFn clear_records = nullptr;
  MorfabGetStatsFn get_stats = nullptr;

  varno::IComponentFactory* Factory() const;
  std::vector<MorfabRecord> Records() const;
  MorfabStats Stats() const;
};
const Morfab& Loaded();

// Writes the test's settings file (unique per process, beside the program)
// and points MORFAB_INI at it; the file is removed when the object goes.
class SettingsFile {
 public:
  explicit SettingsFile(const std::string& contents);
  ~SettingsFile();
  void Rewrite(const std::string& contents);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
void SetSettingsVariable(const std::string& value);

// Polls the condition every millisecond until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int limit_ms = 5000);

// A service of the stand-in, given back when the holder goes.
class ServiceHolder {
 public:
  explicit ServiceHolder(int32_t id, const char* registry_path = "");
  ~ServiceHolder();
  ServiceHolder(const ServiceHolder&) = delete;
  ServiceHolder& operator=(const ServiceHolder&) = delete;
  varno::IComponent* get() const { return service_; }
  // Gives the service back now; answers what return-service answered.
  int GiveBack();

 private:
  varno::IComponent* service_;
};

}  // namespace morfab_test

#endif
