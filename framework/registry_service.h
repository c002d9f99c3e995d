// Service 991: the framework registry as far as the root directory goes. The
// key "varno_rootpath" under root 0x3FFFFFF4 holds the value
// "varno_rootpath_data", the [Registry] RootPath setting; [Registry]
// KeyAbsent=1 or ValueAbsent=1 make the key or the value read as absent.
#ifndef MORFAB_REGISTRY_SERVICE_H
#define MORFAB_REGISTRY_SERVICE_H

#include "service_slots.h"
#include "varno/services.h"

namespace morfab {

class RegistryService final
    : public ServiceSlots<RegistryService, varno::IRegistryService, varno::kRegistryServiceId> {
 public:
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  // Non-zero, with a key handle of this service, for the root-path key.
  int OpenKey(uint32_t root, const char* key_name, int options, uint32_t access,
              uintptr_t* key_handle) override;
  void Reserved12() override {}
  void Reserved13() override {}
  // Non-zero when the value fits *size (terminator included): the text is in
  // destination, *size holds its length + 1 and *type 1. When it does not
  // fit, 0 with *size set to the room needed and the destination untouched.
  int QueryValue(uintptr_t key_handle, const char* value_name, int* type, char* destination,
                 int* size) override;

  AutoFreeFlag auto_free;
};

}  // namespace morfab

#endif
