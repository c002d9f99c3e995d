// The component of the test module (lp_test_module): the module layer's
// objects plus this file make a module like linkprobe with a test component
// instead of the real one, so a separately compiled host can load it by its
// exports and call every slot through the raw table.
//   4242: a new component per call, released by the host.
//   4243: one component in static storage that is never released (for the
//         leak report at unload; the report destroys nothing).
#include <new>

#include "module/module_entry.h"
#include "os/os.h"
#include "test_component.h"

namespace {

TestComponentCounters g_counters;

void OnDestroy() { os_debug_output("test component: destroyed\n"); }

class CModuleTestComponent : public CTestComponent {
 public:
  explicit CModuleTestComponent(int32_t id) : CTestComponent(id, &g_counters, OnDestroy) {}
  void Uninitialize() override {
    CTestComponent::Uninitialize();
    os_debug_output("test component: Uninitialize\n");
  }
};

varno::IComponent* MakeReleased() { return new CModuleTestComponent(4242); }

alignas(CModuleTestComponent) unsigned char g_kept_storage[sizeof(CModuleTestComponent)];
CModuleTestComponent* g_kept = nullptr;
varno::IComponent* MakeKept() {
  if (g_kept == nullptr) g_kept = new (g_kept_storage) CModuleTestComponent(4243);
  return g_kept;
}

const bool g_registered = [] {
  RegisterFactoryMethod(4242, MakeReleased);
  RegisterFactoryMethod(4243, MakeKept);
  return true;
}();

}  // namespace
