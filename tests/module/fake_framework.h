// Fakes of the framework's objects for the module tests: a component factory
// that hands out fake services by id and records what it is asked, and a
// service that counts its releases; the registry service is the tests' shared
// one. The factory reaches the module through the fake factory module
// (fake_factory_module.cpp), loaded and handed over with SetFactoryHandle.
#ifndef LINKPROBE_TESTS_MODULE_FAKE_FRAMEWORK_H
#define LINKPROBE_TESTS_MODULE_FAKE_FRAMEWORK_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "support/fake_component.h"
#include "support/fake_registry.h"
#include "varno/component.h"
#include "varno/services.h"

using test_support::FakeComponentOf;
using test_support::FakeRegistry;

class FakeService : public FakeComponentOf<varno::IComponent> {
 public:
  explicit FakeService(int32_t id) : FakeComponentOf(id) {}
};

class FakeFactory : public FakeComponentOf<varno::IComponentFactory> {
 public:
  FakeFactory() : FakeComponentOf(varno::kComponentFactoryId) {}
  varno::IComponent* GetService(int32_t id, const char* registry_path) override;
  int GetLogSettings(const char* name, int32_t module_id, uint32_t* debugger_flags,
                     uint32_t* file_flags, varno::LogSettings** settings) override;
  void Reserved10() override {}
  void Reserved11() override {}
  void Reserved12() override {}
  void ModuleEmptied(void* module_handle) override { emptied.push_back(module_handle); }
  void Reserved14() override {}
  void Reserved15() override {}
  void RegisterInstance(int32_t, varno::IComponent*) override {}
  int ReturnService(varno::IComponent* service) override {
    returned.push_back(service);
    return return_answer;
  }

  std::map<int32_t, varno::IComponent*> services;  // what GetService hands out
  std::vector<int32_t> requested_ids;
  std::vector<std::string> requested_paths;
  std::vector<void*> emptied;
  std::vector<varno::IComponent*> returned;
  int return_answer = 1;

  // Log settings answer.
  uint32_t debugger_flags = 0;
  uint32_t file_flags = 0;
  varno::LogSettings* settings = nullptr;
  int log_requests = 0;
  std::string log_name;
  int32_t log_module = 0;
};

// Loads the fake factory module once and hands `factory` to it; answers the
// module's handle (null when it cannot be loaded).
void* LoadFakeFactoryModule(FakeFactory* factory);
// Number of CreateComponent calls the fake factory module saw, and the last ids.
int32_t FakeFactoryModuleCalls(int32_t* last_component_id, uint32_t* last_creator_id);

// Captures the debugger channel while alive.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  std::vector<std::string> lines;
};

#endif
