// The exports of the Morfab framework stand-in: CreateComponent, as every
// Varno factory module has it, the inspection entries of
// morfab/morfab_inspect.h, and MorfabWakeThread, which a component may call
// to have its queued work run at once.
#include "component_factory.h"
#include "morfab/morfab_inspect.h"
#include "os/os.h"
#include "os/os_host.h"
#include "records.h"
#include "thread_service.h"
#include "varno/module_exports.h"

#if defined(_WIN32)
#define MORFAB_EXPORT extern "C"
#else
#define MORFAB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Service threads run the stand-in's code until they end, whatever the host
// does with its load reference, so the stand-in stays loaded from its first
// load to the end of the process (the Linux library is linked -z nodelete to
// the same end). Pinned at load rather than at first use: the C++ run-time
// linked into the DLL takes a thread-local slot at each load and never gives
// it back, so a DLL that could be loaded and unloaded again and again would
// lose one slot per load until the process ends.
void Loaded(void*) {
  static const char anchor = 0;
  os_module_keep_loaded(&anchor);
}

void Unloading() {}

}  // namespace

OS_MODULE_ENTRY(Loaded, Unloading)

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
