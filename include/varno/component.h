// The Varno framework's component interface, as modules and hosts see it.
//
// Every interface here is an abstract class whose virtual functions are
// declared in slot order: a host or framework built with another compiler
// calls them by their position in the table, so the order is the ABI. None of
// them has a virtual destructor, which would take slots. On 32-bit Windows the
// member functions use the platform's default thiscall convention.
#ifndef VARNO_COMPONENT_H
#define VARNO_COMPONENT_H

#include <stdint.h>

namespace varno {

// Component ids known to this module.
enum : int32_t {
  kComponentFactoryId = 361,  // component factory and component factory service
  kThreadServiceId = 132,
  kHostLookupServiceId = 66,
  kRegistryServiceId = 991,
  kLinkProbeId = 1389,
};

// Slots 0-7 shared by every component and every framework service.
class IComponent {
 public:
  virtual int32_t GetComponentID() = 0;    // slot 0
  virtual int IsAlive() = 0;               // slot 1: answers 1
  virtual void Release(int force) = 0;     // slot 2
  virtual int GetAutoFree() = 0;           // slot 3
  virtual void SetAutoFree(int value) = 0; // slot 4
  virtual void Reserved5() = 0;            // slot 5
  virtual void Reserved6() = 0;            // slot 6
  virtual void Reserved7() = 0;            // slot 7

 protected:
  ~IComponent() = default;
};

}  // namespace varno

#endif
