/*
 * Hands out the framework's services by id, takes them back and destroys them, and records these
 * calls for inspection. A service made by GetService is entered in a map from pointer to id under
 * the mutex; ReturnService looks the pointer up there to learn its concrete type. The factory is a
 * single static object that also answers for its own id, but is never in the map or destroyed. The
 * live counter rises with each map entry and falls once the returned service is gone.
 */
#include "component_factory.h"

#include <algorithm>
#include <new>
#include <vector>

#include "host_lookup_service.h"
#include "log_settings.h"
#include "morfab/morfab_inspect.h"
#include "records.h"
#include "registry_service.h"
#include "settings.h"
#include "thread_service.h"

namespace morfab {
namespace {

varno::IComponent* MakeService(int32_t id) {
  switch (id) {
    case varno::kThreadServiceId:
      return new (std::nothrow) ThreadService();
    case varno::kHostLookupServiceId:
      return new (std::nothrow) HostLookupService();
    case varno::kRegistryServiceId:
      return new (std::nothrow) RegistryService();
    default:
      return nullptr;
  }
}

// Destroys a service by its id; may wait for its threads, so it runs without
// the factory's lock.
void DestroyService(varno::IComponent* service, int32_t id) {
  // IComponent pointers are deleted through their concrete class, so each id MakeService knows
  // needs its case here too; otherwise the service would leak.
  switch (id) {
    case varno::kThreadServiceId:
      delete static_cast<ThreadService*>(service);
      break;
    case varno::kHostLookupServiceId:
      delete static_cast<HostLookupService*>(service);
      break;
    case varno::kRegistryServiceId:
      delete static_cast<RegistryService*>(service);
      break;
    default:
      break;
  }
}

// An id listed in this setting gets null from GetService, even the factory's own.
bool IsMissing(int32_t id) {
  std::vector<int32_t> missing = ReadSettingIntList("Factory", "MissingServices");
  return std::find(missing.begin(), missing.end(), id) != missing.end();
}

}  // namespace

ComponentFactory ComponentFactory::instance_;

ComponentFactory& ComponentFactory::Instance() { return instance_; }

varno::IComponent* ComponentFactory::GetService(int32_t id, const char* registry_path) {
  varno::IComponent* service = nullptr;
  if (!IsMissing(id)) {
    if (id == varno::kComponentFactoryId) {
      service = this;
    } else {
      service = MakeService(id);
      if (service != nullptr) {
        Hold guard(mutex_);
        services_.emplace(service, id);
        LiveCounters().services_live.fetch_add(1);
      }
    }
  }
  // Refused requests are recorded too, with a null pointer and 0.
  AddRecord(MORFAB_RECORD_GET_SERVICE, id, service, service != nullptr ? 1 : 0, registry_path);
  return service;
}

int ComponentFactory::GetLogSettings(const char* name, int32_t module_id, uint32_t* debugger_flags,
                                     uint32_t* file_flags, varno::LogSettings** settings) {
  return AnswerLogSettings(name, module_id, debugger_flags, file_flags, settings);
}

void ComponentFactory::ModuleEmptied(void* module_handle) {
  AddRecord(MORFAB_RECORD_MODULE_EMPTIED, 0, module_handle, 0, nullptr);
}

void ComponentFactory::RegisterInstance(int32_t component_id, varno::IComponent* instance) {
  AddRecord(MORFAB_RECORD_REGISTER_INSTANCE, component_id, instance, 0, nullptr);
}

int ComponentFactory::ReturnService(varno::IComponent* service) {
  if (service == this) {
    AddRecord(MORFAB_RECORD_RETURN_SERVICE, varno::kComponentFactoryId, service, 1, nullptr);
    return 1;
  }
  // Stays -1 for a pointer not in the map. The entry is erased under the lock, so of two returns
  // of the same service only one destroys it.
  int32_t id = -1;
  {
    Hold guard(mutex_);
    auto found = services_.find(service);
    if (found != services_.end()) {
      id = found->second;
      services_.erase(found);
    }
  }
  int taken = id != -1 ? 1 : 0;
  AddRecord(MORFAB_RECORD_RETURN_SERVICE, id, service, taken, nullptr);
  if (taken) {
    DestroyService(service, id);
    LiveCounters().services_live.fetch_sub(1);
  }
  return taken;
}

}  // namespace morfab
