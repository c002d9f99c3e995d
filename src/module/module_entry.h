// Module entry and component registry: the seven exports, the factory-method
// table, the live-component map, the registry path and the module lock.
//
// Everything here is module-wide and built on first use, so it never depends
// on the order in which static initialisers of different files run: a
// component file may call RegisterFactoryMethod from a static initialiser.
#ifndef LINKPROBE_MODULE_MODULE_ENTRY_H
#define LINKPROBE_MODULE_MODULE_ENTRY_H

#include <stdint.h>

#include "os/os.h"
#include "varno/component.h"

// The seven exports, plain C names, cdecl (see varno/module_exports.h).
extern "C" {
OS_EXPORT varno::IComponent* CreateComponent(int32_t component_id, uint32_t creator_id);
OS_EXPORT uint32_t GetComponentIDs(int32_t* ids, uint32_t capacity);
OS_EXPORT int SetDLLRegistry(const char* registry_path);
OS_EXPORT void* SetFactoryHandle(void* factory_module);
OS_EXPORT void VarnoDllFreeMap();
OS_EXPORT int VarnoDllCanUnloadNow();
OS_EXPORT intptr_t VarnoSetDllSafe(intptr_t value);
}

// A component's factory method: no arguments, a component or null.
typedef varno::IComponent* (*FactoryMethod)();

enum : int { kMaxFactoryMethods = 512 };

// Appends {id, method} to the factory-method table (at most 512 entries; id 0,
// a null method or a full table is ignored without a message). Safe to call
// from a static initialiser.
void RegisterFactoryMethod(int32_t component_id, FactoryMethod method);

// Erases a component from the live-component map after its Release destroyed
// it (the pointer is only a key). When the map becomes empty and notify is
// not 0, the component factory service is told the module handle
// (module-emptied). Runs under the module lock, the framework call included.
void RemoveLiveComponent(varno::IComponent* component, int notify);

// Release racing CreateComponent. Release frees the object before it removes
// it from the map, so a new instance could be built at the same address and
// handed out while the old entry is still there; the late removal would then
// erase the new instance's entry. To close that window:
//  - the component base's Release calls BeginLiveRemoval just before it
//    destroys the object (this marks its map entry and counts it as pending);
//    RemoveLiveComponent clears the mark and the count with the entry;
//  - a factory method that hands out a single instance builds or hands out
//    nothing while a removal is pending. Pattern, with `m` the instance lock
//    (a Mutex) that the component's destructor takes to clear the instance
//    pointer:
//
//      for (;;) {
//        WaitForLiveRemovals();              // never with `m` or the module lock held
//        LockGuard hold(m);
//        if (PendingLiveRemovals() != 0) continue;  // a release began meanwhile: wait again
//        if (instance == nullptr) instance = new CComponent...;
//        return instance;
//      }
//
//    Because BeginLiveRemoval runs before the destructor clears the instance
//    pointer under `m`, a factory that sees no pending removal under `m` also
//    sees the pointer of a released instance already cleared, and a new
//    instance is handed out only after the old one left the map (the
//    module-emptied call included).
void BeginLiveRemoval(varno::IComponent* component);
// Waits (polling, without holding any lock) until no removal is pending.
// Must not be called with the module lock held.
void WaitForLiveRemovals();
// Number of removals begun and not yet finished.
int32_t PendingLiveRemovals();

// The module-safe flag (1 whenever the module lock is created; 0 makes every
// Release do nothing).
intptr_t ModuleSafeFlag();
// The factory module handle handed over by SetFactoryHandle, or null.
void* FactoryModuleHandle();
// The module's own handle (stored at process attach).
void* ModuleHandle();
// Copies the registry path into destination under the module lock, as
// BoundedCopy does (unchanged when it does not fit).
void CopyRegistryPath(char* destination, int size);

// Writes the leak report (four lines and more, only while components are
// live) to the debugger channel under the module lock. Called at unload.
void WriteLeakReport();

#endif
