// Framework-service references and the look-ups behind them.
//
// A reference obtains the framework's component factory (component 361 of the
// factory module), asks it for a service by id with the registry path, and
// marks the service with its auto-free flag. A holding reference (flag 1)
// gives nothing back when dropped; a releasing reference (flag 0) offers the
// service back to the factory and, when the factory does not take it,
// releases it itself with force 0. Nothing is cached: every reference repeats
// the whole look-up. A factory module once loaded is never unloaded here.
#ifndef LINKPROBE_MODULE_FRAMEWORK_REFS_H
#define LINKPROBE_MODULE_FRAMEWORK_REFS_H

#include <stdint.h>

#include "varno/component.h"
#include "varno/services.h"

enum class ServiceRefKind : int { kReleasing = 0, kHolding = 1 };

class CServiceRef {
 public:
  // Builds the reference: factory, then service (both may stay null; the
  // look-up writes its own debugger messages when it fails).
  CServiceRef(int32_t service_id, ServiceRefKind kind);
  // Drops the reference (see above).
  ~CServiceRef();
  CServiceRef(const CServiceRef&) = delete;
  CServiceRef& operator=(const CServiceRef&) = delete;

  // The service, or null: every user checks before calling it.
  varno::IComponent* Service() const { return m_pService; }
  // The service through its own table (IThreadService, IRegistryService,
  // IComponentFactory for 361, ...), or null.
  template <class T>
  T* As() const {
    return static_cast<T*>(m_pService);
  }
  varno::IComponentFactory* Factory() const { return m_pFactory; }
  bool HasService() const { return m_pService != nullptr; }

 private:
  varno::IComponent* m_pService;
  varno::IComponentFactory* m_pFactory;
  ServiceRefKind m_kind;
};

// The two kinds by name.
class CHoldingServiceRef : public CServiceRef {
 public:
  explicit CHoldingServiceRef(int32_t service_id)
      : CServiceRef(service_id, ServiceRefKind::kHolding) {}
};
class CReleasingServiceRef : public CServiceRef {
 public:
  explicit CReleasingServiceRef(int32_t service_id)
      : CServiceRef(service_id, ServiceRefKind::kReleasing) {}
};

// The component factory: LoadFactoryModule, then CreateFactory(module, 361).
// Null (with "[Varno_Error] ..." debugger messages) when either fails.
varno::IComponentFactory* LoadComponentFactory(const char* registry_path);
// The factory module: the handle given to SetFactoryHandle when there is one,
// else the module located and loaded by the framework's INI file. Or null.
void* LoadFactoryModule(const char* registry_path);
// Calls the module's exported CreateComponent(component_id, 0); null (with a
// debugger message) when the export is missing or it answers null.
varno::IComponent* CreateFactory(void* module, int32_t component_id);

// A framework may offer a way to have its thread service call a sink's Run
// at once rather than at its own pace: the optional export
// "MorfabWakeThread" of the module that implements the thread service (the
// stand-in has it). Null when that module has none, or for a null service.
typedef void (*ThreadWakeFn)(varno::IThreadSink* sink);
ThreadWakeFn FindThreadWake(varno::IComponent* thread_service);

// The component factory of an already loaded Morfab.dll (never loads it), or
// null. Used by the trace logger for its settings.
varno::IComponentFactory* FindLoadedFactory();

// The client's root directory: the registry service's "varno_rootpath" /
// "varno_rootpath_data" value, else the executable's directory. Cached once a
// non-empty value was found; never null. Called from one thread at a time.
const char* GetRootDirectory();
// Empties the root directory cache (tests only).
void ClearRootDirectoryCache();

#endif
