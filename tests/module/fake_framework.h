// Fakes of the framework's objects for the module tests: a component factory
// that hands out fake services by id and records what it is asked, a service
// that counts its releases, and a registry service with set answers. The
// factory reaches the module through the fake factory module
// (fake_factory_module.cpp), loaded and handed over with SetFactoryHandle.
#ifndef LINKPROBE_TESTS_MODULE_FAKE_FRAMEWORK_H
#define LINKPROBE_TESTS_MODULE_FAKE_FRAMEWORK_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "varno/component.h"
#include "varno/services.h"

// Slots 0-7 with counters, shared by every fake service.
template <class Interface>
class FakeComponentOf : public Interface {
 public:
  explicit FakeComponentOf(int32_t id) : m_id(id) {}
  // Test objects only: the destructor's table entries follow every slot of
  // the interface, so the slots keep their places.
  virtual ~FakeComponentOf() = default;
  int32_t GetComponentID() override { return m_id; }
  int IsAlive() override { return 1; }
  void Release(int force) override { releases.push_back(force); }
  int GetAutoFree() override { return auto_free; }
  void SetAutoFree(int value) override {
    auto_free = value;
    auto_free_sets.push_back(value);
  }
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}

  std::vector<int> releases;
  std::vector<int> auto_free_sets;
  int auto_free = -1;

 private:
  int32_t m_id;
};

class FakeService : public FakeComponentOf<varno::IComponent> {
 public:
  explicit FakeService(int32_t id) : FakeComponentOf(id) {}
};

class FakeRegistry : public FakeComponentOf<varno::IRegistryService> {
 public:
  FakeRegistry() : FakeComponentOf(varno::kRegistryServiceId) {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  int OpenKey(uint32_t root, const char* key_name, int options, uint32_t access,
              uintptr_t* key_handle) override;
  void Reserved12() override {}
  void Reserved13() override {}
  int QueryValue(uintptr_t key_handle, const char* value_name, int* type, char* destination,
                 int* size) override;

  int open_answer = 1;
  int query_answer = 1;
  std::string value;        // written into the destination
  bool fill_whole = false;  // write size bytes of 'r' without a terminator
  std::vector<std::string> calls;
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
