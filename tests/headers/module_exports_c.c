// A C host's use of the export typedefs: entries written with the cdecl
// convention spelled out fit them, also when the compiler's default is
// another one (stdcall under -mrtd).
#include <stddef.h>

#include "varno/module_exports.h"

#if defined(_WIN32) && !defined(_WIN64)
#define HOST_CDECL __attribute__((cdecl))
#else
#define HOST_CDECL
#endif

static VarnoComponent* HOST_CDECL create_component(int32_t component_id, uint32_t creator_id) {
  (void)component_id;
  (void)creator_id;
  return NULL;
}
static uint32_t HOST_CDECL get_component_ids(int32_t* ids, uint32_t capacity) {
  (void)ids;
  return capacity;
}
static int HOST_CDECL set_dll_registry(const char* registry_path) { return registry_path != NULL; }
static void* HOST_CDECL set_factory_handle(void* factory_module) { return factory_module; }
static void HOST_CDECL dll_free_map(void) {}
static int HOST_CDECL dll_can_unload_now(void) { return 1; }
static intptr_t HOST_CDECL set_dll_safe(intptr_t value) { return value; }

struct HostEntries {
  VarnoCreateComponentFn create_component;
  VarnoGetComponentIDsFn get_component_ids;
  VarnoSetDLLRegistryFn set_dll_registry;
  VarnoSetFactoryHandleFn set_factory_handle;
  VarnoDllFreeMapFn dll_free_map;
  VarnoDllCanUnloadNowFn dll_can_unload_now;
  VarnoSetDllSafeFn set_dll_safe;
};

const struct HostEntries host_entries = {
    create_component, get_component_ids,  set_dll_registry, set_factory_handle,
    dll_free_map,     dll_can_unload_now, set_dll_safe,
};

// A component's first word is its table; slot 0 is GetComponentID.
void* first_slot(VarnoComponent* component) { return (*(void***)component)[0]; }
