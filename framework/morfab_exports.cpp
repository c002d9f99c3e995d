// The exports of the Morfab framework stand-in: CreateComponent, as every
// Varno factory module has it, and the inspection entries of
// morfab/morfab_inspect.h.
#include <mutex>

#include "component_factory.h"
#include "morfab/morfab_inspect.h"
#include "os/os.h"
#include "records.h"
#include "varno/module_exports.h"

#if defined(_WIN32)
#define MORFAB_EXPORT extern "C"
#else
#define MORFAB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Service threads run the stand-in's code until they end, whatever the host
// does with its load reference: on Windows a reference of its own keeps the
// DLL loaded for the rest of the process (the Linux library is linked with
// -z nodelete to the same end).
void KeepLoaded() {
#if defined(_WIN32)
  static std::once_flag once;
  std::call_once(once, [] { static_cast<void>(os_module_load("Morfab.dll")); });
#endif
}

}  // namespace

MORFAB_EXPORT varno::IComponent* CreateComponent(int32_t component_id, uint32_t creator_id) {
  static_cast<void>(creator_id);
  if (component_id != varno::kComponentFactoryId) return nullptr;
  try {
    KeepLoaded();
  } catch (...) {
  }
  return &morfab::ComponentFactory::Instance();
}

MORFAB_EXPORT uint32_t MorfabGetRecords(MorfabRecord* records, uint32_t capacity) {
  return morfab::CopyRecords(records, capacity);
}

MORFAB_EXPORT void MorfabClearRecords() { morfab::ClearRecords(); }

MORFAB_EXPORT void MorfabGetStats(MorfabStats* stats) { morfab::FillStats(stats); }
