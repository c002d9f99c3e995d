// Framework-service references, the component factory look-ups and the
// client's root directory.
#include "module/framework_refs.h"

#include <string.h>

#include "module/factory_location.h"
#include "module/module_entry.h"
#include "os/os.h"
#include "util/text_helpers.h"
#include "util/trace_log.h"
#include "varno/module_exports.h"

namespace {

const char kCreateComponent[] = "CreateComponent";
// Why a look-up could not tell whether a module has an export.
const char kListingOutOfMemory[] = "out of memory while listing the loaded modules";

// A module's export as a function pointer of type F in *function, null when
// the module has none; false when the look-up could not tell (memory ran out
// while the loaded modules were listed).
template <class F>
bool ExportOf(void* module, const char* name, F* function) {
  void* symbol = nullptr;
  const bool told = os_module_find_symbol(module, name, &symbol) == OS_OK;
  // A data pointer from the symbol look-up becomes a function pointer; memcpy
  // keeps this free of the conditionally supported cast.
  static_assert(sizeof *function == sizeof symbol, "function and data pointers differ");
  memcpy(function, &symbol, sizeof *function);
  return told;
}

bool CreateComponentOf(void* module, VarnoCreateComponentFn* create) {
  return ExportOf(module, kCreateComponent, create);
}

char g_root_directory[kPathSize];

}  // namespace

CServiceRef::CServiceRef(int32_t service_id, ServiceRefKind kind)
    : m_pService(nullptr), m_pFactory(nullptr), m_kind(kind) {
  char registry_path[kPathSize] = {};
  CopyRegistryPath(registry_path, kPathSize);
  m_pFactory = LoadComponentFactory(registry_path);
  if (m_pFactory == nullptr) return;
  m_pService = m_pFactory->GetService(service_id, registry_path);
  if (m_pService == nullptr) return;
  m_pService->SetAutoFree(kind == ServiceRefKind::kHolding ? 1 : 0);
}

CServiceRef::~CServiceRef() {
  if (m_kind == ServiceRefKind::kReleasing && m_pService != nullptr) {
    // A factory that does not take the service back leaves its release to us.
    if (m_pFactory->ReturnService(m_pService) == 0) m_pService->Release(0);
  }
  m_pService = nullptr;
}

ThreadWakeFn FindThreadWake(varno::IComponent* thread_service) {
  if (thread_service == nullptr) return nullptr;
  // The service's table of operations lies in the image of the module that
  // implements it, whichever way the factory module was found.
  const void* table = *reinterpret_cast<void* const*>(thread_service);
  void* module = os_module_of(table);
  ThreadWakeFn wake = nullptr;
  if (module != nullptr) (void)ExportOf(module, "MorfabWakeThread", &wake);
  return wake;
}

void* LoadFactoryModule(const char* registry_path) {
  void* handed_over = FactoryModuleHandle();
  if (handed_over != nullptr) return handed_over;
  return LocateFactoryModule(registry_path);
}

varno::IComponent* CreateFactory(void* module, int32_t component_id) {
  VarnoCreateComponentFn create = nullptr;
  if (!CreateComponentOf(module, &create)) {
    DebugPrint("[Varno_Error] Can't look up CreateComponent(): %s.\n", kListingOutOfMemory);
    return nullptr;
  }
  if (create == nullptr) {
    DebugPrint("[Varno_Error] Can't find CreateComponent().\n");
    return nullptr;
  }
  varno::IComponent* created = create(component_id, 0);
  if (created == nullptr) {
    DebugPrint("[Varno_Error] CreateComponent(ComponentId=%u) return null.\n",
               static_cast<unsigned>(component_id));
  }
  return created;
}

varno::IComponentFactory* LoadComponentFactory(const char* registry_path) {
  void* module = LoadFactoryModule(registry_path);
  if (module == nullptr) {
    DebugPrint("[Varno_Error] Load Morfab.dll Fail.\n");
    return nullptr;
  }
  varno::IComponent* factory = CreateFactory(module, varno::kComponentFactoryId);
  if (factory == nullptr) DebugPrint("[Varno_Error] Create ComponentFactory in Morfab.dll Fail\n");
  return static_cast<varno::IComponentFactory*>(factory);
}

varno::IComponentFactory* FindLoadedFactory() {
  void* module = os_module_find_loaded("Morfab.dll");
  if (module == nullptr) return nullptr;
  VarnoCreateComponentFn create = nullptr;
  if (!CreateComponentOf(module, &create)) {
    DebugPrint("Can't look up CreateComponent() in Morfab.dll: %s\n", kListingOutOfMemory);
    return nullptr;
  }
  if (create == nullptr) {
    os_debug_output("Can't find CreateComponent() in Morfab.dll or Morfab.dll is missed\n");
    return nullptr;
  }
  varno::IComponent* factory = create(varno::kComponentFactoryId, 0);
  if (factory == nullptr) {
    os_debug_output("Invoke CreateComponent() in Morfab.dll return null.\n");
    return nullptr;
  }
  return static_cast<varno::IComponentFactory*>(factory);
}

const char* GetRootDirectory() {
  if (g_root_directory[0] != '\0') return g_root_directory;
  CReleasingServiceRef registry(varno::kRegistryServiceId);
  varno::IRegistryService* service = registry.As<varno::IRegistryService>();
  if (service != nullptr) {
    uintptr_t key = 0;
    if (service->OpenKey(varno::kRegistryRoot, "varno_rootpath", 1, varno::kRegistryRoot, &key) !=
        0) {
      char value[kPathSize] = {};
      int type = 1;
      int size = kPathSize;
      if (service->QueryValue(key, "varno_rootpath_data", &type, value, &size) != 0) {
        // The service may fill the whole buffer without a terminator.
        value[kPathSize - 1] = '\0';
        os_path_from_host(value);
        // An empty value is handed out empty and not kept: the next call asks
        // the registry again.
        BoundedCopy(g_root_directory, kPathSize, value);
        return g_root_directory;
      }
    }
  }
  char path[kPathSize] = {};
  os_executable_path(path, kPathSize);
  path[kPathSize - 1] = '\0';
  char* separator = strrchr(path, '\\');
  if (separator != nullptr) *separator = '\0';
  BoundedCopy(g_root_directory, kPathSize, path);
  return g_root_directory;
}

void ClearRootDirectoryCache() { g_root_directory[0] = '\0'; }

// The trace logger built by a component looks for the framework only among
// the modules already loaded; the look-up lives here, in the module layer.
TraceLogger::TraceLogger(int32_t module_number, const char* name)
    : TraceLogger(module_number, name, FindLoadedFactory()) {}
