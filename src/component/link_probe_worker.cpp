// CLinkProbe on the worker thread (settings, lookup start, the event loop,
// the probe handle's creation and release) and the host-lookup callbacks.
#include "component/link_probe.h"
#include "util/system.h"
#include "util/text_helpers.h"

namespace linkprobe {

const char kSettingsFileName[] = "config\\Service.ini";

namespace {
enum : int32_t {
  kDefaultBusinessId = 115,
  kDefaultServerPort = 8000,
  kServiceIdIndex = 1,  // IntList position of the Service/id setting
};
}  // namespace

void CLinkProbe::OnThreadEntry() {
  m_nWorkerThreadId = CurrentThreadId();

  char path[kPathSize] = {};
  (void)JoinRootDirectory(kSettingsFileName, path, kPathSize);

  int32_t business_id = 0;
  char host_name[kPathSize] = {};
  int32_t server_port = 0;
  char game_server[kPathSize] = {};
  int32_t qos_id = 0;
  int32_t service_id = 0;
  (void)ReadIniInt(path, "XQosCfg", "id", &business_id);
  (void)ReadIniString(path, "XQosCfg", "dns", host_name, kPathSize);
  (void)ReadIniInt(path, "XQosCfg", "port", &server_port);
  (void)ReadIniString(path, "XQosCfg", "gamesvrip", game_server, kPathSize);
  (void)ReadIniInt(path, "XQosCfg", "QosID", &qos_id);
  (void)ReadIniInt(path, "Service", "id", &service_id);

  // SetData takes the component lock itself.
  if (service_id != 0) (void)SetData(kServiceIdIndex, service_id);
  if (business_id == 0) business_id = kDefaultBusinessId;
  if (server_port == 0) server_port = kDefaultServerPort;
  if (IsEmptyTrimmed(game_server)) (void)CopyText(game_server, kPathSize, kDefaultServerAddress);

  {
    LockGuard hold(m_lock);
    m_nBusinessId = business_id;
    m_nServerPort = server_port;
    (void)CopyText(m_szGameSvrIp, kPathSize, game_server);
    m_stReport.QosList[0].QosID = qos_id;
    m_stReport.BusinessID = business_id;
  }

  if (m_lookupService.HasService() && !IsEmptyTrimmed(host_name)) {
    // Registered under the life lock, and only while Uninitialize has not
    // removed the listener yet: a listener added after its removal could be
    // called back after the object is gone. The line is written only for a
    // lookup that really starts.
    LockGuard life(m_lifeLock);
    if (!m_lookupGate.Closed()) {
      WriteTrace(&m_logger, "[CLinkProbe]_OnThreadEntry Lookup host %s", host_name);
      varno::IComponent* service = m_lookupService.Service();
      varno::HostLookupListenersOf(service)->AddListener(this, 0);
      static_cast<varno::IHostLookupService*>(service)->Lookup(host_name);
    }
    return;
  }
  WriteTrace(&m_logger, "[CLinkProbe]_OnThreadEntry Lookup host err %s", host_name);
}

int CLinkProbe::Run() {
  int32_t code = 0;
  // Once the component is stopping, what is still queued stays for
  // Uninitialize to count.
  if (m_nStopRequested.load() != 0) return 0;
  int32_t size = 0;
  int32_t refused = 0;
  {
    LockGuard hold(m_lock);
    if (m_nLookupFinished == 0 || m_queue.Size() == 0) return 0;
    size = m_queue.Size();
    (void)m_queue.Pop(&code);
    // Taking a report makes room for one: the refusals since the queue was
    // full end here, and their total is written once.
    if (code == kEventReport) {
      refused = m_nRefusedReports;
      m_nRefusedReports = 0;
    }
  }

  // One event per Run: the rest are asked for at once.
  if (size > 1) WakeWorker();
  if (refused != 0) {
    WriteTrace(&m_logger, "[LinkProbe]_Run queue has room again, reports dropped total=%d",
               refused);
  }
  WriteTrace(&m_logger, "[LinkProbe]_Run size=%d", size);
  WriteTrace(&m_logger, "[LinkProbe]_Run State=%d", code);
  if (code == kEventReport) {
    (void)OnStartReport();
  } else if (code == kEventCreateQos) {
    (void)OnCreateQos();
  }
  return 0;
}

int CLinkProbe::OnCreateQos() {
  // A copy of the address: a late lookup callback may write the field while
  // the creation below runs without the lock.
  char server[kPathSize] = {};
  int32_t business_id = 0;
  uint16_t server_port = 0;
  {
    LockGuard hold(m_lock);
    (void)CopyText(server, kPathSize, m_szQosSvrIp);
    business_id = m_nBusinessId;
    server_port = static_cast<uint16_t>(m_nServerPort);
  }

  WriteTrace(&m_logger, "[CLinkProbe]_OnCreateQos ip=%s", server);
  xqos_api_handle* handle = nullptr;
  // Discovery and the node query run here and take seconds: without the lock,
  // so the host's calls go on meanwhile, and stopped by Release.
  int result = 0;
  const xqos_create_options options = {business_id, server, server_port, &m_nStopRequested};
  const xqos_status status = xqos_create(&options, &handle);
  if (status == XQOS_OK) {
    LockGuard hold(m_lock);
    m_hXqosHandler = handle;
    result = 1;
  } else if (status == XQOS_ERR_CANCELLED) {
    WriteTrace(&m_logger, "[CLinkProbe]_OnCreateQos Cancelled, the component is stopping");
  } else {
    WriteTrace(&m_logger, "[CLinkProbe]_Initialize Error xqos_create_api_handle err:%s\n",
               xqos_status_text(status));
  }
  WriteTrace(&m_logger, "[CLinkProbe]_OnCreateQos Out bRed=%d", result);
  return result;
}

void CLinkProbe::OnThreadExit() {
  WriteTrace(&m_logger, "[CLinkProbe]_OnThreadExit");
  {
    LockGuard hold(m_lock);
    if (m_hXqosHandler != nullptr) (void)xqos_destroy_api_handle(&m_hXqosHandler);
  }
  // The last touch of the object on this thread: Release may destroy it as
  // soon as the pass is back.
  m_workerGate.Leave();
}

void CLinkProbe::FinishLookup(const char* address) {
  {
    // The address is stored before the flag, so Run never creates the probe
    // handle against an address still being written.
    LockGuard hold(m_lock);
    (void)CopyText(m_szQosSvrIp, kPathSize, address);
    m_nLookupFinished = 1;
  }
  // The events queued meanwhile can be taken now.
  WakeWorker();
}

void CLinkProbe::OnHostLookupSuccess(const uint32_t* addresses, uint32_t count) {
  if (!m_lookupGate.Enter()) return;
  WriteTrace(&m_logger, "[CLinkProbe]_OnHostLookupSuccess");
  char address[kPathSize] = {};
  if (addresses == nullptr || count == 0) {
    // Nothing to pick from: handled as a failed lookup.
    WriteTrace(&m_logger, "[CLinkProbe]_OnHostLookupSuccess Error no address count=%u", count);
    (void)CopyText(address, kPathSize, kDefaultServerAddress);
  } else {
    (void)AddressText(addresses[TickMs() % count], address, kPathSize);
  }
  FinishLookup(address);
  WriteTrace(&m_logger, "[CLinkProbe]_OnHostLookupSuccess ip=%s", address);
  m_lookupGate.Leave();
}

void CLinkProbe::OnHostLookupFail(int32_t error_code) {
  if (!m_lookupGate.Enter()) return;
  WriteTrace(&m_logger, "[CLinkProbe]_OnHostLookupFail nErrorCode=%d", error_code);
  FinishLookup(kDefaultServerAddress);
  m_lookupGate.Leave();
}

}  // namespace linkprobe
