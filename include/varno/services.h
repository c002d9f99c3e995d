// The framework services a module reaches through the component factory, and
// the callback interfaces (sinks) it offers to them. Slot numbers count from
// the start of each table; slots 0-7 are IComponent's.
#ifndef VARNO_SERVICES_H
#define VARNO_SERVICES_H

#include <stdint.h>

#include "varno/component.h"

namespace varno {

// What get-log-settings may hand back: the framework's lock around its log
// file (a CRITICAL_SECTION on Windows, the OS layer's recursive lock on POSIX)
// and the open file (a HANDLE on Windows, a descriptor on POSIX; -1 for none).
struct LogSettings {
  void* lock;
  intptr_t file;
};

// Bit value in the flag words of get-log-settings that switches an output on.
enum : uint32_t { kLogOutputOn = 2 };

// The component factory (CreateComponent(361, 0) of the factory module) and the
// component factory service (get-service 361) share this table.
class IComponentFactory : public IComponent {
 public:
  virtual IComponent* GetService(int32_t id, const char* registry_path) = 0;  // slot 8
  virtual int GetLogSettings(const char* name, int32_t module_id, uint32_t* debugger_flags,
                             uint32_t* file_flags, LogSettings** settings) = 0;  // slot 9
  virtual void Reserved10() = 0;                                          // slot 10
  virtual void Reserved11() = 0;                                          // slot 11
  virtual void Reserved12() = 0;                                          // slot 12
  virtual void ModuleEmptied(void* module_handle) = 0;                    // slot 13
  virtual void Reserved14() = 0;                                          // slot 14
  virtual void Reserved15() = 0;                                          // slot 15
  virtual void RegisterInstance(int32_t component_id, IComponent* instance) = 0;  // slot 16
  virtual int ReturnService(IComponent* service) = 0;                    // slot 17

 protected:
  ~IComponentFactory() = default;
};

// Worker-thread callbacks (offered by a component to the thread service).
class IThreadSink {
 public:
  virtual int IsAlive() = 0;         // slot 0: answers 1
  virtual void OnThreadEntry() = 0;  // slot 1
  virtual int Run() = 0;             // slot 2: answers 0
  virtual void OnThreadExit() = 0;   // slot 3

 protected:
  ~IThreadSink() = default;
};

// Service 132: runs one thread for a sink.
class IThreadService : public IComponent {
 public:
  virtual void Reserved8() = 0;                          // slot 8
  virtual void Reserved9() = 0;                          // slot 9
  virtual void Reserved10() = 0;                         // slot 10
  virtual void Reserved11() = 0;                         // slot 11
  virtual void Stop(int time_limit_ms) = 0;              // slot 12
  virtual int Start(IThreadSink* sink, int argument) = 0;  // slot 13

 protected:
  ~IThreadService() = default;
};

// Host-lookup callbacks (offered by a component to service 66).
class IHostLookupSink {
 public:
  virtual int IsAlive() = 0;  // slot 0: answers 1
  // IPv4 addresses in network byte order.
  virtual void OnHostLookupSuccess(const uint32_t* addresses, uint32_t count) = 0;  // slot 1
  virtual void OnHostLookupFail(int32_t error_code) = 0;                            // slot 2

 protected:
  ~IHostLookupSink() = default;
};

// Service 66: resolves a host name on a thread of its own.
class IHostLookupService : public IComponent {
 public:
  virtual void Lookup(const char* host_name) = 0;  // slot 8

 protected:
  ~IHostLookupService() = default;
};

// Service 66's second interface: its table pointer directly follows the
// IComponent table pointer at the start of the service object.
class IHostLookupListeners {
 public:
  virtual void AddListener(IHostLookupSink* sink, int argument) = 0;  // slot 0
  virtual void RemoveListener(IHostLookupSink* sink) = 0;             // slot 1

 protected:
  ~IHostLookupListeners() = default;
};

// The listener interface of a host-lookup service object.
inline IHostLookupListeners* HostLookupListenersOf(IComponent* service) {
  return reinterpret_cast<IHostLookupListeners*>(reinterpret_cast<void**>(service) + 1);
}

// Service 991: the framework's registry.
class IRegistryService : public IComponent {
 public:
  virtual void Reserved8() = 0;   // slot 8
  virtual void Reserved9() = 0;   // slot 9
  virtual void Reserved10() = 0;  // slot 10
  virtual int OpenKey(uint32_t root, const char* key_name, int options, uint32_t access,
                      uintptr_t* key_handle) = 0;  // slot 11
  virtual void Reserved12() = 0;  // slot 12
  virtual void Reserved13() = 0;  // slot 13
  virtual int QueryValue(uintptr_t key_handle, const char* value_name, int* type, char* destination,
                         int* size) = 0;  // slot 14

 protected:
  ~IRegistryService() = default;
};

// Arguments the module passes to OpenKey and QueryValue for the root directory.
enum : uint32_t { kRegistryRoot = 0x3FFFFFF4u };

}  // namespace varno

#endif
