// Module entry and component registry.
//
// All module-wide state is either constant-initialised (plain arrays, atomics)
// or built on first use under the module lock, so a component's static
// initialiser may register its factory method before anything else in the
// module has run, and on Windows before DllMain sees process attach.
#include "module/module_entry.h"

#include <string.h>

#include <atomic>
#include <map>
#include <new>

#include "module/framework_refs.h"
#include "os/os.h"
#include "util/locks.h"
#include "util/text_helpers.h"
#include "varno/services.h"

namespace {

struct FactoryEntry {
  int32_t component_id;
  FactoryMethod method;
};

struct LiveEntry {
  int32_t component_id;
  uint32_t creator_id;
  varno::IComponent* component;
  int32_t removing;  // set by BeginLiveRemoval, cleared with the entry
};

typedef std::map<varno::IComponent*, LiveEntry> LiveMap;

FactoryEntry g_factory_methods[kMaxFactoryMethods];
int32_t g_factory_count = 0;
char g_registry_path[kPathSize];
LiveMap* g_live_map = nullptr;

std::atomic<OsLock*> g_module_lock{nullptr};
std::atomic<intptr_t> g_module_safe{0};
std::atomic<void*> g_factory_module{nullptr};
std::atomic<void*> g_module_handle{nullptr};
std::atomic<int32_t> g_live_count{0};
std::atomic<int32_t> g_pending_removals{0};

// Any object of this module, to find the module's own handle.
const char g_module_anchor = 0;

// Creates the lock on first use. Two threads may race here; the loser frees
// its lock. Creating the lock switches releases on (module-safe flag 1).
OsLock* ModuleLock() {
  OsLock* lock = g_module_lock.load(std::memory_order_acquire);
  if (lock != nullptr) return lock;
  OsLock* created = os_lock_create();
  if (created == nullptr) return nullptr;
  OsLock* expected = nullptr;
  if (g_module_lock.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
    g_module_safe.store(1);
    return created;
  }
  os_lock_destroy(created);
  return expected;
}

// The live-component map, built on first use; called with the module lock
// held. Null only when memory ran out.
LiveMap* Live() {
  if (g_live_map == nullptr) g_live_map = new (std::nothrow) LiveMap();
  return g_live_map;
}

// Pointers are printed as fixed-width hexadecimal, full width on every build
// (eight digits on the 32-bit one), since %p differs between runtimes.
const int kPointerDigits = static_cast<int>(sizeof(void*) * 2);

unsigned long long PointerBits(const void* pointer) {
  return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer));
}

void WriteIdsLine(int32_t component_id, uint32_t creator_id) {
  DebugPrint("Varno[Error]: ComponentID=%d CreatorID=%u", component_id, creator_id);
}

void ProcessAttach(void* instance) {
  g_module_handle.store(instance);
  ModuleLock();
}

void ProcessDetach() {
  OsLock* lock = g_module_lock.load();
  if (lock != nullptr) {
    WriteLeakReport();
    lock = g_module_lock.exchange(nullptr);
    os_lock_destroy(lock);
  }
  // The map's own storage goes with the module; the components it lists are
  // neither released nor destroyed.
  delete g_live_map;
  g_live_map = nullptr;
  g_live_count.store(0);
  g_pending_removals.store(0);
}

}  // namespace

void RegisterFactoryMethod(int32_t component_id, FactoryMethod method) {
  LockGuard guard(ModuleLock());
  if (g_factory_count < kMaxFactoryMethods && component_id != 0 && method != nullptr) {
    g_factory_methods[g_factory_count].component_id = component_id;
    g_factory_methods[g_factory_count].method = method;
    ++g_factory_count;
  }
}

extern "C" varno::IComponent* CreateComponent(int32_t component_id, uint32_t creator_id) {
  FactoryMethod method = nullptr;
  {
    LockGuard guard(ModuleLock());
    for (int32_t i = 0; i < g_factory_count; ++i) {
      if (g_factory_methods[i].component_id == component_id) {
        method = g_factory_methods[i].method;
        break;
      }
    }
  }
  if (method == nullptr) {
    DebugPrint("Varno[Error]: Can't find the factory method of Component\n");
    WriteIdsLine(component_id, creator_id);
    return nullptr;
  }
  // Factory methods run without the module lock: they may build framework
  // references, which call into the framework.
  varno::IComponent* component = method();
  if (component == nullptr) {
    DebugPrint("Varno[Error]:CreateComponent method return NULL.\n");
    WriteIdsLine(component_id, creator_id);
    return nullptr;
  }
  LockGuard guard(ModuleLock());
  LiveMap* live = Live();
  if (live != nullptr) {
    LiveMap::iterator it = live->find(component);
    if (it != live->end()) {
      // The same object handed out again: the newest ids win.
      it->second.component_id = component_id;
      it->second.creator_id = creator_id;
    } else {
      try {
        live->emplace(component, LiveEntry{component_id, creator_id, component, 0});
        g_live_count.store(static_cast<int32_t>(live->size()));
      } catch (...) {
        // Out of memory: the component lives on untracked.
      }
    }
  }
  return component;
}

extern "C" uint32_t GetComponentIDs(int32_t* ids, uint32_t capacity) {
  LockGuard guard(ModuleLock());
  const uint32_t count = static_cast<uint32_t>(g_factory_count);
  if (ids != nullptr) {
    const uint32_t copied = count < capacity ? count : capacity;
    for (uint32_t i = 0; i < copied; ++i) ids[i] = g_factory_methods[i].component_id;
  }
  return count;
}

extern "C" int SetDLLRegistry(const char* registry_path) {
  LockGuard guard(ModuleLock());
  if (registry_path != nullptr && strnlen(registry_path, kPathSize) < kPathSize) {
    BoundedCopy(g_registry_path, kPathSize, registry_path);
    // A Linux host passes an ordinary path; inside the module it takes the
    // Windows form, so the relative/absolute tests behave the same.
    os_path_from_host(g_registry_path);
  } else {
    g_registry_path[0] = '\0';
  }
  return 0;
}

extern "C" void* SetFactoryHandle(void* factory_module) {
  g_factory_module.store(factory_module);
  return factory_module;
}

extern "C" intptr_t VarnoSetDllSafe(intptr_t value) {
  g_module_safe.store(value);
  return value;
}

extern "C" int VarnoDllCanUnloadNow() { return g_live_count.load() == 0 ? 1 : 0; }

extern "C" void VarnoDllFreeMap() {
  LockGuard guard(ModuleLock());
  LiveMap* live = Live();
  if (live == nullptr) return;
  LiveMap::iterator it = live->begin();
  while (it != live->end()) {
    varno::IComponent* key = it->first;
    varno::IComponent* component = it->second.component;
    if (component->GetAutoFree() != 0) component->Release(0);
    // The release may have removed the entry (re-entering the lock on this
    // thread) and so invalidated the iterator: look the key up again.
    it = live->find(key);
    if (it == live->end()) {
      it = live->begin();
    } else {
      ++it;
    }
  }
}

void RemoveLiveComponent(varno::IComponent* component, int notify) {
  LockGuard guard(ModuleLock());
  LiveMap* live = Live();
  LiveMap::iterator it = live != nullptr ? live->find(component) : LiveMap::iterator();
  if (live == nullptr || it == live->end()) {
    DebugPrint("Varno[Error]: To remove a component not exist\n");
    DebugPrint("Varno[Error]: IComponent* = 0x%0*llX\n", kPointerDigits, PointerBits(component));
  } else {
    // The entry leaves and the count follows before the pending removal is
    // given back: a creator that sees no removal pending also sees the old
    // entry gone.
    const bool was_removing = it->second.removing != 0;
    live->erase(it);
    g_live_count.store(static_cast<int32_t>(live->size()));
    if (was_removing) g_pending_removals.fetch_sub(1);
  }
  if ((live == nullptr || live->empty()) && notify != 0) {
    // A holding reference: the service is marked and never given back here.
    CHoldingServiceRef factory_service(varno::kComponentFactoryId);
    varno::IComponentFactory* service = factory_service.As<varno::IComponentFactory>();
    if (service != nullptr) service->ModuleEmptied(ModuleHandle());
  }
}

void BeginLiveRemoval(varno::IComponent* component) {
  LockGuard guard(ModuleLock());
  LiveMap* live = Live();
  if (live == nullptr) return;
  LiveMap::iterator it = live->find(component);
  if (it != live->end() && it->second.removing == 0) {
    it->second.removing = 1;
    g_pending_removals.fetch_add(1);
  }
}

void WaitForLiveRemovals() {
  while (g_pending_removals.load() > 0) os_sleep_ms(1);
}

int32_t PendingLiveRemovals() { return g_pending_removals.load(); }

intptr_t ModuleSafeFlag() { return g_module_safe.load(); }

void* FactoryModuleHandle() { return g_factory_module.load(); }

void* ModuleHandle() {
  void* handle = g_module_handle.load();
  // Linked into a program (tests) there is no attach step: the handle of the
  // program itself stands in.
  return handle != nullptr ? handle : os_module_of(&g_module_anchor);
}

void CopyRegistryPath(char* destination, int size) {
  LockGuard guard(ModuleLock());
  BoundedCopy(destination, size, g_registry_path);
}

void WriteLeakReport() {
  LockGuard guard(ModuleLock());
  if (g_live_map == nullptr || g_live_map->empty()) return;
  static const char kSeparator[] =
      "Varno[Error]:=================================================================\n";
  DebugPrint("%s", kSeparator);
  DebugPrint("Varno[Error]:Found leak Varno components. Count:%d\n",
             static_cast<int>(g_live_map->size()));
  for (const LiveMap::value_type& entry : *g_live_map) {
    DebugPrint("Varno[Error]:ComponentID:0x%08x CreatorID:0x%08x Pointer:0x%0*llx\n",
               static_cast<unsigned>(entry.second.component_id), entry.second.creator_id,
               kPointerDigits, PointerBits(entry.first));
  }
  DebugPrint("%s", kSeparator);
}

// ---- load and unload ---------------------------------------------------------------
// The entry stores the handle, creates the lock and, at unload, writes the
// leak report; it never waits or loads (on Windows it runs under the loader
// lock). Registrations from static initialisers do not depend on the order
// against it: everything is built on first use.
OS_MODULE_ENTRY(ProcessAttach, ProcessDetach)
