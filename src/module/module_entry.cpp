// Module entry and component registry.
//
// All module-wide state is either constant-initialised (plain arrays, atomics)
// or built on first use under the module lock, so a component's static
// initialiser may register its factory method before anything else in the
// module has run, and on Windows before DllMain sees process attach.
#include "module/module_entry.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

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

// The live-component map: entries in ascending pointer order in one block
// that grows by doubling; under the module lock. Its storage is freed at
// process detach, the components it lists are not touched.
struct LiveMap {
  LiveEntry* entries;
  int32_t count;
  int32_t capacity;
};

FactoryEntry g_factory_methods[kMaxFactoryMethods];
int32_t g_factory_count = 0;
char g_registry_path[kPathSize];
LiveMap g_live_map = {nullptr, 0, 0};

std::atomic<OsLock*> g_module_lock{nullptr};
std::atomic<intptr_t> g_module_safe{0};
std::atomic<void*> g_factory_module{nullptr};
std::atomic<void*> g_module_handle{nullptr};
std::atomic<int32_t> g_live_count{0};
std::atomic<int32_t> g_pending_removals{0};
// What WaitForLiveRemovals waits on: woken whenever the pending count drops.
// Built on first use, like the module lock.
std::atomic<OsMutex*> g_removal_mutex{nullptr};
std::atomic<OsCondition*> g_removal_done{nullptr};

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

// Pointers are compared as integers: the order of unrelated pointers is
// unspecified in the language, that of their integer values is not.
uintptr_t LiveKey(const varno::IComponent* component) {
  return reinterpret_cast<uintptr_t>(component);
}

// The index of the first entry whose key is not below `component`'s.
int32_t LiveLowerBound(const varno::IComponent* component) {
  int32_t low = 0;
  int32_t high = g_live_map.count;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (LiveKey(g_live_map.entries[middle].component) < LiveKey(component)) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// The entry of `component`, or null.
LiveEntry* LiveFind(const varno::IComponent* component) {
  const int32_t at = LiveLowerBound(component);
  if (at < g_live_map.count && g_live_map.entries[at].component == component) {
    return &g_live_map.entries[at];
  }
  return nullptr;
}

// Adds an entry for a pointer that has none. False when memory ran out.
bool LiveInsert(const LiveEntry& entry) {
  if (g_live_map.count == g_live_map.capacity) {
    const int32_t capacity = g_live_map.capacity == 0 ? 8 : g_live_map.capacity * 2;
    void* grown = realloc(g_live_map.entries, sizeof(LiveEntry) * static_cast<size_t>(capacity));
    if (grown == nullptr) return false;
    g_live_map.entries = static_cast<LiveEntry*>(grown);
    g_live_map.capacity = capacity;
  }
  const int32_t at = LiveLowerBound(entry.component);
  memmove(&g_live_map.entries[at + 1], &g_live_map.entries[at],
          sizeof(LiveEntry) * static_cast<size_t>(g_live_map.count - at));
  g_live_map.entries[at] = entry;
  ++g_live_map.count;
  return true;
}

void LiveErase(LiveEntry* entry) {
  const int32_t at = static_cast<int32_t>(entry - g_live_map.entries);
  memmove(&g_live_map.entries[at], &g_live_map.entries[at + 1],
          sizeof(LiveEntry) * static_cast<size_t>(g_live_map.count - at - 1));
  --g_live_map.count;
}

// Makes *slot hold an object built by `create` (unless it holds one already)
// and answers it, or null when none can be built. Two threads may race here;
// the loser destroys its object.
template <class T>
T* BuiltOnce(std::atomic<T*>* slot, T* (*create)(), void (*destroy)(T*)) {
  T* object = slot->load(std::memory_order_acquire);
  if (object != nullptr) return object;
  T* created = create();
  if (created == nullptr) return nullptr;
  T* expected = nullptr;
  if (slot->compare_exchange_strong(expected, created, std::memory_order_acq_rel)) return created;
  destroy(created);
  return expected;
}

// Gives back a pending removal and wakes whoever waits for none to be left.
void EndPendingRemoval() {
  g_pending_removals.fetch_sub(1);
  OsMutex* mutex = g_removal_mutex.load();
  if (mutex == nullptr) return;  // nobody has ever waited
  LockGuard hold(mutex);
  os_condition_wake_all(g_removal_done.load());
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
  free(g_live_map.entries);
  g_live_map = LiveMap{nullptr, 0, 0};
  g_live_count.store(0);
  g_pending_removals.store(0);
  os_condition_destroy(g_removal_done.exchange(nullptr));
  os_mutex_destroy(g_removal_mutex.exchange(nullptr));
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
  LiveEntry* entry = LiveFind(component);
  if (entry != nullptr) {
    // The same object handed out again: the newest ids win.
    entry->component_id = component_id;
    entry->creator_id = creator_id;
  } else if (LiveInsert(LiveEntry{component_id, creator_id, component, 0})) {
    g_live_count.store(g_live_map.count);
  }
  // Out of memory: the component lives on untracked.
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
  int32_t at = 0;
  while (at < g_live_map.count) {
    varno::IComponent* component = g_live_map.entries[at].component;
    if (component->GetAutoFree() != 0) component->Release(0);
    // The release may have removed the entry (re-entering the lock on this
    // thread) and so moved the others: look the key up again.
    LiveEntry* entry = LiveFind(component);
    at = entry == nullptr ? 0 : static_cast<int32_t>(entry - g_live_map.entries) + 1;
  }
}

void RemoveLiveComponent(varno::IComponent* component, int notify) {
  LockGuard guard(ModuleLock());
  LiveEntry* entry = LiveFind(component);
  if (entry == nullptr) {
    DebugPrint("Varno[Error]: To remove a component not exist\n");
    DebugPrint("Varno[Error]: IComponent* = 0x%0*llX\n", kPointerDigits, PointerBits(component));
  } else {
    // The entry leaves and the count follows before the pending removal is
    // given back: a creator that sees no removal pending also sees the old
    // entry gone.
    const bool was_removing = entry->removing != 0;
    LiveErase(entry);
    g_live_count.store(g_live_map.count);
    if (was_removing) EndPendingRemoval();
  }
  if (g_live_map.count == 0 && notify != 0) {
    // A holding reference: the service is marked and never given back here.
    CHoldingServiceRef factory_service(varno::kComponentFactoryId);
    varno::IComponentFactory* service = factory_service.As<varno::IComponentFactory>();
    if (service != nullptr) service->ModuleEmptied(ModuleHandle());
  }
}

void BeginLiveRemoval(varno::IComponent* component) {
  LockGuard guard(ModuleLock());
  LiveEntry* entry = LiveFind(component);
  if (entry != nullptr && entry->removing == 0) {
    entry->removing = 1;
    g_pending_removals.fetch_add(1);
  }
}

void WaitForLiveRemovals() {
  if (g_pending_removals.load() == 0) return;
  OsCondition* done = BuiltOnce(&g_removal_done, &os_condition_create, &os_condition_destroy);
  OsMutex* mutex = BuiltOnce(&g_removal_mutex, &os_mutex_create, &os_mutex_destroy);
  if (done == nullptr || mutex == nullptr) return;  // no wait possible: the caller looks again
  // The count drops before the waker takes the mutex, so a drop after the
  // look below wakes this wait rather than passing it by.
  LockGuard hold(mutex);
  hold.WaitUntil(done, [] { return g_pending_removals.load() <= 0; });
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
  if (g_live_map.count == 0) return;
  static const char kSeparator[] =
      "Varno[Error]:=================================================================\n";
  DebugPrint("%s", kSeparator);
  DebugPrint("Varno[Error]:Found leak Varno components. Count:%d\n",
             static_cast<int>(g_live_map.count));
  for (int32_t i = 0; i < g_live_map.count; ++i) {
    const LiveEntry& entry = g_live_map.entries[i];
    DebugPrint("Varno[Error]:ComponentID:0x%08x CreatorID:0x%08x Pointer:0x%0*llx\n",
               static_cast<unsigned>(entry.component_id), entry.creator_id, kPointerDigits,
               PointerBits(entry.component));
  }
  DebugPrint("%s", kSeparator);
}

// ---- load and unload ---------------------------------------------------------------
// The entry stores the handle, creates the lock and, at unload, writes the
// leak report; it never waits or loads (on Windows it runs under the loader
// lock). Registrations from static initialisers do not depend on the order
// against it: everything is built on first use.
OS_MODULE_ENTRY(ProcessAttach, ProcessDetach)
