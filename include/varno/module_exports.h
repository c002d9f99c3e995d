// The exported entries of a Varno module, plain C names, cdecl. A host loads a
// module and finds these by name; the factory module (Morfab) exports
// CreateComponent with the same signature.
//
// The header is C as well as C++. The convention is spelled out, so a host
// built with another default (MSVC's /Gz or /Gr, gcc's -mrtd) still calls the
// entries as they are. In C a component is an opaque VarnoComponent: its first
// word points to its table of slots (varno/component.h gives the slot order).
#ifndef VARNO_MODULE_EXPORTS_H
#define VARNO_MODULE_EXPORTS_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VARNO_CDECL __cdecl
#else
#define VARNO_CDECL
#endif

#ifdef __cplusplus
#include "varno/component.h"
typedef varno::IComponent VarnoComponent;
extern "C" {
#else
typedef struct VarnoComponent VarnoComponent;
#endif

typedef VarnoComponent*(VARNO_CDECL* VarnoCreateComponentFn)(int32_t component_id,
                                                             uint32_t creator_id);
typedef uint32_t(VARNO_CDECL* VarnoGetComponentIDsFn)(int32_t* ids, uint32_t capacity);
typedef int(VARNO_CDECL* VarnoSetDLLRegistryFn)(const char* registry_path);
typedef void*(VARNO_CDECL* VarnoSetFactoryHandleFn)(void* factory_module);
typedef void(VARNO_CDECL* VarnoDllFreeMapFn)(void);
typedef int(VARNO_CDECL* VarnoDllCanUnloadNowFn)(void);
typedef intptr_t(VARNO_CDECL* VarnoSetDllSafeFn)(intptr_t value);

#ifdef __cplusplus
}
#endif

#endif
