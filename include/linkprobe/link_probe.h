// linkprobe's component for hosts: component 1389, a network-quality prober
// and reporter. A host obtains it with CreateComponent(1389, creator id) from
// linkprobe.dll / liblinkprobe.so and calls it through this table.
#ifndef LINKPROBE_LINK_PROBE_H
#define LINKPROBE_LINK_PROBE_H

#include <stdint.h>

#include "varno/component.h"

namespace linkprobe {

enum : int32_t { kComponentId = 1389 };

// Slots 8-14 of component 1389. The two SetData forms are overloads in slot
// order (text form in slot 9, integer form in slot 10); compilers that group
// overloads in their tables must not be used to build hosts against this
// header without checking the slots.
class ILinkProbe : public varno::IComponent {
 public:
  virtual int Initialize() = 0;                            // slot 8
  virtual int SetData(int index, const char* text) = 0;    // slot 9
  virtual int SetData(int index, int32_t value) = 0;       // slot 10
  virtual void StartReport() = 0;                          // slot 11
  virtual void StartReportSynchronize() = 0;               // slot 12
  virtual void Uninitialize() = 0;                         // slot 13
  virtual void GetRegistryPath(const char* text, char* destination, int size) = 0;  // slot 14

 protected:
  ~ILinkProbe() = default;
};

}  // namespace linkprobe

#endif
