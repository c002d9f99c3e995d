// The exported entries of a Varno module, plain C names, cdecl. A host loads a
// module and finds these by name; the factory module (Morfab) exports
// CreateComponent with the same signature.
#ifndef VARNO_MODULE_EXPORTS_H
#define VARNO_MODULE_EXPORTS_H

#include <stdint.h>

#include "varno/component.h"

extern "C" {
typedef varno::IComponent* (*VarnoCreateComponentFn)(int32_t component_id, uint32_t creator_id);
typedef uint32_t (*VarnoGetComponentIDsFn)(int32_t* ids, uint32_t capacity);
typedef int (*VarnoSetDLLRegistryFn)(const char* registry_path);
typedef void* (*VarnoSetFactoryHandleFn)(void* factory_module);
typedef void (*VarnoDllFreeMapFn)();
typedef int (*VarnoDllCanUnloadNowFn)();
typedef intptr_t (*VarnoSetDllSafeFn)(intptr_t value);
}

#endif
