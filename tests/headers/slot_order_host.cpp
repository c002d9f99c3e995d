// One class implementing each public interface, as a host or framework built
// with another compiler would. check_slot_order.cmake compiles this file for
// several targets and reads the order of each class's emitted table.
#include "linkprobe/link_probe.h"
#include "varno/module_exports.h"
#include "varno/services.h"

// The eight overrides every component interface here shares, filling slots 0 to 7, so an
// interface's own methods begin at slot 8. An override takes the slot its interface declared, so
// the order of lines here does not set the table's order; `override` turns a changed signature
// into a compile error.
#define COMPONENT_SLOTS                           \
  int32_t GetComponentID() override { return 0; } \
  int IsAlive() override { return 1; }            \
  void Release(int) override {}                   \
  int GetAutoFree() override { return 0; }        \
  void SetAutoFree(int) override {}               \
  void Reserved5() override {}                    \
  void Reserved6() override {}                    \
  void Reserved7() override {}

class LinkProbeHost final : public linkprobe::ILinkProbe {
 public:
  COMPONENT_SLOTS
  int Initialize() override { return 0; }
  // Only the second parameter tells this pair apart. Microsoft's table layout places overloads of
  // one name in reverse order of declaration, so this is where targets can differ.
  int SetData(int, const char*) override { return 0; }
  int SetData(int, int32_t) override { return 0; }
  void StartReport() override {}
  void StartReportSynchronize() override {}
  void Uninitialize() override {}
  void GetRegistryPath(const char*, char*, int) override {}
};

class FactoryHost final : public varno::IComponentFactory {
 public:
  COMPONENT_SLOTS
  IComponent* GetService(int32_t, const char*) override { return nullptr; }
  // Slot 9, right after GetService in slot 8.
  int GetLogSettings(const char*, int32_t, uint32_t*, uint32_t*, varno::LogSettings**) override {
    return 0;
  }
  // The reserved entries hold places: 10 to 12 here put ModuleEmptied in slot 13, and 14 and 15
  // below put RegisterInstance in 16 and ReturnService in 17.
  void Reserved10() override {}
  void Reserved11() override {}
  void Reserved12() override {}
  void ModuleEmptied(void*) override {}
  void Reserved14() override {}
  void Reserved15() override {}
  void RegisterInstance(int32_t, IComponent*) override {}
  int ReturnService(IComponent*) override { return 0; }
};

// A sink is called by the service and is no component, so it has IsAlive but none of the other
// shared slots.
class ThreadSinkHost final : public varno::IThreadSink {
 public:
  int IsAlive() override { return 1; }
  void OnThreadEntry() override {}
  int Run() override { return 0; }
  void OnThreadExit() override {}
};

class ThreadServiceHost final : public varno::IThreadService {
 public:
  COMPONENT_SLOTS
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  // Four reserved slots, 8 to 11, come first, so Stop is slot 12 and Start 13, in that order.
  void Stop(int) override {}
  int Start(varno::IThreadSink*, int) override { return 0; }
};

class LookupSinkHost final : public varno::IHostLookupSink {
 public:
  int IsAlive() override { return 1; }
  void OnHostLookupSuccess(const uint32_t*, uint32_t) override {}
  void OnHostLookupFail(int32_t) override {}
};

class LookupServiceHost final : public varno::IHostLookupService {
 public:
  // With the shared slots taking 0 to 7, Lookup is slot 8.
  COMPONENT_SLOTS
  void Lookup(const char*) override {}
};

// An interface with a table of its own and no component slots: AddListener is slot 0 and
// RemoveListener slot 1.
class LookupListenersHost final : public varno::IHostLookupListeners {
 public:
  void AddListener(varno::IHostLookupSink*, int) override {}
  void RemoveListener(varno::IHostLookupSink*) override {}
};

class RegistryHost final : public varno::IRegistryService {
 public:
  COMPONENT_SLOTS
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  // Slot 11, after reserved 8 to 10; two more reserved entries then bring QueryValue to slot 14.
  int OpenKey(uint32_t, const char*, int, uint32_t, uintptr_t*) override { return 0; }
  void Reserved12() override {}
  void Reserved13() override {}
  int QueryValue(uintptr_t, const char*, int*, char*, int*) override { return 0; }
};

// Constructing each class makes the compiler emit its table.
void* MakeHostObject(int which) {
  // The choice depends on an argument, so no branch can be dropped as dead code. A class added to
  // this file needs a case here as well; any value outside 0 to 6 gives the registry class.
  switch (which) {
    case 0:
      return new LinkProbeHost;
    case 1:
      return new FactoryHost;
    case 2:
      return new ThreadSinkHost;
    case 3:
      return new ThreadServiceHost;
    case 4:
      return new LookupSinkHost;
    case 5:
      return new LookupServiceHost;
    case 6:
      return new LookupListenersHost;
    default:
      return new RegistryHost;
  }
}
