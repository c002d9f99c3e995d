// Service 66: resolves host names on a worker thread of its own and calls the
// registered listeners back.
//
// Lookup copies the name and queues it; the worker takes the names in order
// and, for each, calls every listener registered at that moment once, with
// OnHostLookupSuccess (IPv4 addresses in network byte order) or
// OnHostLookupFail (an error code). Callbacks run under the listener lock:
// when RemoveListener returns, no callback for that sink is running or will
// start (from another thread; a callback may remove its own sink). Destroying
// the service drops the listeners the same way, so no callback follows it,
// and ends the worker within a few milliseconds, also while the system's
// resolver still waits for an answer: that look-up is given up and left to
// the platform, and the worker is joined.
#ifndef MORFAB_HOST_LOOKUP_SERVICE_H
#define MORFAB_HOST_LOOKUP_SERVICE_H

#include "os/os_host.h"
#include "service_slots.h"
#include "sync.h"
#include "varno/services.h"

namespace morfab {

struct LookupCore;

// Failure codes of the stand-in's own (the resolver's codes are passed on as
// they come, negative).
enum : int32_t {
  kLookupFailEmptyName = -1001,  // a null or empty host name
  kLookupFailNoAddress = -1002,  // the resolver answered without an address
};

class HostLookupService final : public ServiceSlots<HostLookupService, varno::IHostLookupService,
                                                    varno::kHostLookupServiceId>,
                                public varno::IHostLookupListeners {
 public:
  HostLookupService();
  ~HostLookupService();
  HostLookupService(const HostLookupService&) = delete;
  HostLookupService& operator=(const HostLookupService&) = delete;

  void Lookup(const char* host_name) override;
  // A sink is registered once; a null sink is ignored.
  void AddListener(varno::IHostLookupSink* sink, int argument) override;
  void RemoveListener(varno::IHostLookupSink* sink) override;

  AutoFreeFlag auto_free;

 private:
  LookupCore* core_;            // one reference; null when it could not be made
  Mutex thread_mutex_;          // guards thread_
  OsThread* thread_ = nullptr;  // started by the first Lookup
};

}  // namespace morfab

#endif
