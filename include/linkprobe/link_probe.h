// linkprobe's component for hosts: component 1389, a network-quality prober
// and reporter. A host obtains it with CreateComponent(1389, creator id) from
// linkprobe.dll / liblinkprobe.so and calls it through this table.
#ifndef LINKPROBE_LINK_PROBE_H
#define LINKPROBE_LINK_PROBE_H

#include <stdint.h>

#include "varno/component.h"

namespace linkprobe {

enum : int32_t { kComponentId = 1389 };

// Slots 8-14 of component 1389: the text form of SetData in slot 9, the
// integer form in slot 10, whatever compiler builds the host. GCC and clang
// (Itanium tables, mingw included) place virtual functions in declaration
// order. The Microsoft table layout (MSVC, clang-cl, clang's *-windows-msvc
// targets) gathers the overloads of one name at the place of the first and
// orders them in reverse of declaration, so there the integer form is
// declared first.
class ILinkProbe : public varno::IComponent {
 public:
  virtual int Initialize() = 0;  // slot 8
#if defined(_MSC_VER)
  virtual int SetData(int index, int32_t value) = 0;     // slot 10
  virtual int SetData(int index, const char* text) = 0;  // slot 9
#else
  virtual int SetData(int index, const char* text) = 0;  // slot 9
  virtual int SetData(int index, int32_t value) = 0;     // slot 10
#endif
  virtual void StartReport() = 0;                                                   // slot 11
  virtual void StartReportSynchronize() = 0;                                        // slot 12
  virtual void Uninitialize() = 0;                                                  // slot 13
  virtual void GetRegistryPath(const char* text, char* destination, int size) = 0;  // slot 14

 protected:
  ~ILinkProbe() = default;
};

}  // namespace linkprobe

#endif
