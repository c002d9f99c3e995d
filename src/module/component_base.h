// The component base: the IComponent table every component of the module
// gets (slots 0-7 and 14), its release, auto-free flag and registry-path
// query.
//
// Usage: the component's interface derives from varno::IComponent and declares
// its own slots 8-14 in order, with
//   slot 13: virtual void Uninitialize() = 0;
//   slot 14: virtual void GetRegistryPath(const char* text, char* destination, int size) = 0;
// (as linkprobe::ILinkProbe does). The component then derives from
// CComponentBase<ItsInterface>, implements slots 8-13, is created with `new`,
// and may override GetComponentID (the base answers 1389).
//
// Release(force) with a non-zero force (or with the release guard cleared)
// calls Uninitialize once, destroys the whole object through the listener
// registry's virtual destructor and then removes the pointer from the
// live-component map. No lock of the base is held meanwhile.
#ifndef LINKPROBE_MODULE_COMPONENT_BASE_H
#define LINKPROBE_MODULE_COMPONENT_BASE_H

#include <stdint.h>

#include "module/module_entry.h"
#include "varno/component.h"

// Anything a listener registry owns.
class CListener {
 public:
  virtual ~CListener();
};

// An ordered map from a 32-bit key to an owned listener: entries in ascending
// key order in a block of `count`.
struct CListenerMap {
  struct Entry {
    int32_t key;
    CListener* listener;
  };
  Entry* entries;
  int32_t count;
};

// A list of owned listeners, in the order they were added.
struct CListenerList {
  CListener** items;
  int32_t count;
};

// The second base of every component: owns listeners (nothing in this module
// adds any) and carries the virtual destructor through which Release destroys
// the whole object; the IComponent chain has none.
class CListenerRegistry {
 public:
  CListenerRegistry() : m_mapListeners{nullptr, 0}, m_lstListeners{nullptr, 0} {}
  CListenerRegistry(const CListenerRegistry&) = delete;
  CListenerRegistry& operator=(const CListenerRegistry&) = delete;
  // Inline, so the class has no key function: its table (and, where a
  // program is built with run-time type information, its type record) is
  // emitted wherever it is used. The module is built without type records.
  virtual ~CListenerRegistry() { DestroyListeners(); }

 protected:
  // Destroys the listeners of the map and empties it.
  void DestroyMappedListeners();
  // Destroys the listeners of the list and of the map and frees both.
  void DestroyListeners();

  CListenerMap m_mapListeners;
  CListenerList m_lstListeners;
};

// Shared, non-template parts of the base.
namespace component_base {
// Traps into the debugger when an object is destroyed without Release.
void CheckDestroyed(int32_t uninitialize_pending, int32_t hold_count);
// GetRegistryPath: copies text (when present and not empty) or the module's
// registry path into destination (unchanged when it does not fit).
void CopyRegistryPathOrText(const char* text, char* destination, int size);
}  // namespace component_base

template <class Interface>
class CComponentBase : public Interface, public CListenerRegistry {
 public:
  CComponentBase()
      : m_nUninitializePending(1), m_nHoldCount(0), m_nReleaseGuard(1), m_nAutoFree(0) {}
  ~CComponentBase() override {
    component_base::CheckDestroyed(m_nUninitializePending, m_nHoldCount);
  }

  // slot 0
  int32_t GetComponentID() override { return 1389; }
  // slot 1
  int IsAlive() override { return 1; }
  // slot 2
  void Release(int force) override {
    if (ModuleSafeFlag() == 0) return;
    if (m_nReleaseGuard != 0 && force == 0) return;
    if (m_nUninitializePending != 0) {
      this->Uninitialize();
      DestroyMappedListeners();
      m_nUninitializePending = 0;
    }
    if (m_nHoldCount != 0) return;
    const int notify = this->GetComponentID() != varno::kComponentFactoryId ? 1 : 0;
    varno::IComponent* key = this;
    // Marks the map entry before the memory can be reused (see module_entry.h).
    BeginLiveRemoval(key);
    delete static_cast<CListenerRegistry*>(this);
    RemoveLiveComponent(key, notify);
  }
  // slot 3
  int GetAutoFree() override { return m_nAutoFree; }
  // slot 4
  void SetAutoFree(int value) override { m_nAutoFree = value; }
  // slots 5-7
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  // slot 14
  void GetRegistryPath(const char* text, char* destination, int size) override {
    component_base::CopyRegistryPathOrText(text, destination, size);
  }

 protected:
  int32_t m_nUninitializePending;  // Release still has to call Uninitialize
  int32_t m_nHoldCount;            // while not 0, Release does not destroy
  int32_t m_nReleaseGuard;         // while set, Release with force 0 does nothing
  int32_t m_nAutoFree;             // VarnoDllFreeMap releases the component when set
};

#endif
