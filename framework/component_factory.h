// The component factory (CreateComponent 361) and the component factory
// service (get-service 361): one process-wide object.
//
// get-service hands out a new object for every request of 132, 66 or 991 and
// keeps it until return-service takes it back (answering 1 and destroying
// it); 361 is the factory itself, which return-service also answers with 1.
// Other ids, and the ids listed in [Factory] MissingServices, give null.
// Every call is recorded for the inspection exports.
#ifndef MORFAB_COMPONENT_FACTORY_H
#define MORFAB_COMPONENT_FACTORY_H

#include <map>

#include "service_slots.h"
#include "sync.h"
#include "varno/services.h"

namespace morfab {

class ComponentFactory final
    : public ServiceSlots<ComponentFactory, varno::IComponentFactory, varno::kComponentFactoryId> {
 public:
  // Made when the stand-in loads and destroyed when it unloads.
  static ComponentFactory& Instance();

  varno::IComponent* GetService(int32_t id, const char* registry_path) override;
  int GetLogSettings(const char* name, int32_t module_id, uint32_t* debugger_flags,
                     uint32_t* file_flags, varno::LogSettings** settings) override;
  void Reserved10() override {}
  void Reserved11() override {}
  void Reserved12() override {}
  void ModuleEmptied(void* module_handle) override;
  void Reserved14() override {}
  void Reserved15() override {}
  void RegisterInstance(int32_t component_id, varno::IComponent* instance) override;
  int ReturnService(varno::IComponent* service) override;

  AutoFreeFlag auto_free;

 private:
  ComponentFactory() = default;
  ~ComponentFactory() = default;

  static ComponentFactory instance_;

  Mutex mutex_;                                     // guards services_
  std::map<varno::IComponent*, int32_t> services_;  // live service -> its id
};

}  // namespace morfab

#endif
