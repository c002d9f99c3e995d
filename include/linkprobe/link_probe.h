// linkprobe's component for hosts: component 1389, a network-quality prober
// and reporter. A host obtains it with CreateComponent(1389, creator id) from
// linkprobe.dll / liblinkprobe.so and calls it through this table.
//
// What a report carries: BusinessID (the [XQosCfg] id of config\Service.ini,
// 115 when absent or 0), CltID and ServerID empty, and one item: QosID (the
// [XQosCfg] QosID), QosVal 0, and an appendix of up to 30 integers and 10
// texts, which the host fills with SetData. The component has no call that
// sets CltID, ServerID or QosVal; a host's own identifiers go into the
// appendix. [Service] id, when not 0, is written to integer 1 when the
// worker thread reads the settings, shortly after Initialize.
//
// Slots 0-7 are varno::IComponent's; on component 1389:
//   0 GetComponentID()     answers 1389
//   1 IsAlive()            answers 1
//   2 Release(force)       force 0: does nothing; any other force:
//                          Uninitialize, then destroys the component (the
//                          pointer is dead afterwards; a later
//                          CreateComponent(1389, ...) builds a new one)
//   3 GetAutoFree()        answers the auto-free flag (0 until set)
//   4 SetAutoFree(value)   sets it: VarnoDllFreeMap releases (force 0) every
//                          component whose flag is set
//   5, 6, 7                do nothing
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
//
// Both SetData forms write the report's appendix and keep its counts: a
// count only grows, to the highest index set + 1, and every element below
// it is sent (0 or empty after Initialize unless set). Setting integer 5
// alone sends integers 0-5.
class ILinkProbe : public varno::IComponent {
 public:
  // Slot 8. Empties the report (every earlier SetData is undone), starts
  // the worker thread, which reads config\Service.ini, looks up the QoS
  // server and creates the probe handle (discovery and the node query, up to
  // a few seconds), and queues that creation. Call it once. Answers the
  // framework thread service's start result (1: started), or 0 when the
  // framework has no thread service: nothing is then ever sent.
  virtual int Initialize() = 0;
  // Slot 9, SetData(index, text): text `index`, 0-9, of at most 127
  // characters (copied; the pointer is not kept). Answers 1 when the index
  // is in range: the text count grows to index + 1, and a null text or one
  // of 128 characters or more leaves that text as it was. Answers 0 for any
  // other index, and nothing changes.
  // Slot 10, SetData(index, value): integer `index`, 0-29. Answers 1 when
  // the index is in range (the integer count grows to index + 1), 0 for any
  // other index, and nothing changes. Integer 1 is replaced by [Service] id
  // of config\Service.ini, when that is set, once the settings are read.
#if defined(_MSC_VER)
  virtual int SetData(int index, int32_t value) = 0;     // slot 10
  virtual int SetData(int index, const char* text) = 0;  // slot 9
#else
  virtual int SetData(int index, const char* text) = 0;  // slot 9
  virtual int SetData(int index, int32_t value) = 0;     // slot 10
#endif
  // Slot 11. Asks the worker thread to send the report to a usable relay
  // node, with its data as they are when it is sent; the request waits
  // until the probe handle exists. At most 4096 requests wait; later ones
  // are dropped (the trace says so). No result: the trace line
  // "[LinkProbe]_OnStartReport node=ADDR:PORT" tells each one sent.
  virtual void StartReport() = 0;
  // Slot 12. Sends the report at once on the calling thread, once the probe
  // handle exists; before then it sends nothing (the trace says
  // "[LinkProbe]_OnStartReport Error m_hXqosHandler=0"). No result.
  virtual void StartReportSynchronize() = 0;
  // Slot 13. Stops the worker thread and drops the queued reports. A host
  // does not call it: Release(1) does, and the component still needs its
  // Release(1) afterwards.
  virtual void Uninitialize() = 0;
  // Slot 14. Copies `text`, or the registry path (the one given to
  // SetDLLRegistry) when `text` is null or empty, into `destination` when
  // it fits in `size` bytes with its NUL; else `destination` is left as it
  // was. No result.
  virtual void GetRegistryPath(const char* text, char* destination, int size) = 0;

 protected:
  ~ILinkProbe() = default;
};

}  // namespace linkprobe

#endif
