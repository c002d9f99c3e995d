// The exports of the Morfab framework stand-in: CreateComponent, as every
// Varno factory module has it, the inspection entries of
// morfab/morfab_inspect.h, and MorfabWakeThread, which a component may call
// to have its queued work run at once.
#include "component_factory.h"
#include "morfab/morfab_inspect.h"
#include "records.h"
#include "thread_service.h"
#include "varno/module_exports.h"

#if defined(_WIN32)
#define MORFAB_EXPORT extern "C"
#else
#define MORFAB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

MORFAB_EXPORT varno::IComponent* CreateComponent(int32_t component_id, uint32_t creator_id) {
  static_cast<void>(creator_id);
  if (component_id != varno::kComponentFactoryId) return nullptr;
  return &morfab::ComponentFactory::Instance();
}

MORFAB_EXPORT uint32_t MorfabGetRecords(MorfabRecord* records, uint32_t capacity) {
  return morfab::CopyRecords(records, capacity);
}

MORFAB_EXPORT void MorfabClearRecords() { morfab::ClearRecords(); }

MORFAB_EXPORT void MorfabGetStats(MorfabStats* stats) { morfab::FillStats(stats); }

MORFAB_EXPORT void MorfabWakeThread(varno::IThreadSink* sink) { morfab::WakeThread(sink); }
