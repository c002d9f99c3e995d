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
  // A settings file the reads refuse reads as a missing one: said once.
  char refusal[64] = {};
  if (SettingsFileRefused(path, refusal, sizeof refusal)) {
    WriteTrace(&m_logger,
               "[CLinkProbe]_OnThreadEntry Settings file %s refused, read as missing: %s", path,
               refusal);
  }

  // What earlier reads on this thread met is not this file's.
  (void)SettingsReadFault(nullptr, 0);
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
  // A failed creation is final unless the host turns retries on: then it is
  // tried again after `retry` seconds, doubling up to `retrymax`.
  int32_t retry_s = 0;
  int32_t retry_max_s = kRetryDefaultMaxS;
  (void)ReadIniInt(path, "XQosCfg", "retry", &retry_s);
  (void)ReadIniInt(path, "XQosCfg", "retrymax", &retry_max_s);
  m_stRetry = MakeRetrySettings(retry_s, retry_max_s);
  // A read that could not hold the file's text took it for a missing one.
  char fault[64] = {};
  if (SettingsReadFault(fault, sizeof fault)) {
    WriteTrace(&m_logger, "[CLinkProbe]_OnThreadEntry Settings file %s read as missing: %s", path,
               fault);
  }
  // The spread differs between clients started at the same moment.
  m_uRetryDraw = TickMs() ^ static_cast<uint32_t>(CurrentThreadId()) * 2654435761u ^
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));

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
    // Kept for a lookup before a retry; as read, untrimmed.
    (void)CopyText(m_szHostName, kPathSize, host_name);
    (void)StartLookup(host_name, false);
    return;
  }
  WriteTrace(&m_logger, "[CLinkProbe]_OnThreadEntry Lookup host err %s", host_name);
}

bool CLinkProbe::StartLookup(const char* host_name, bool again) {
  // Registered under the life lock, and only while Uninitialize has not
  // removed the listener yet: a listener added after its removal could be
  // called back after the object is gone. The line is written only for a
  // lookup that really starts.
  LockGuard life(m_lifeLock);
  if (m_lookupGate.Closed()) return false;
  if (again) {
    WriteTrace(&m_logger, "[CLinkProbe]_OnCreateQos Retry lookup host %s", host_name);
  } else {
    WriteTrace(&m_logger, "[CLinkProbe]_OnThreadEntry Lookup host %s", host_name);
  }
  varno::IComponent* service = m_lookupService.Service();
  if (!m_bListening) varno::HostLookupListenersOf(service)->AddListener(this, 0);
  m_bListening = true;
  static_cast<varno::IHostLookupService*>(service)->Lookup(host_name);
  return true;
}

void CLinkProbe::ScheduleRetry() {
  if (m_stRetry.first_ms == 0) return;  // the single creation
  const int32_t delay_ms = RetryDelayMs(m_stRetry, m_nRetries, NextDraw(&m_uRetryDraw));
  m_uRetryAtUs = MonotonicUs() + static_cast<uint64_t>(delay_ms) * 1000u;
  if (m_uRetryAtUs == 0) m_uRetryAtUs = 1;
  m_bRelookup = false;
  WriteTrace(&m_logger, "[CLinkProbe]_OnCreateQos Retry in %d s", (delay_ms + 500) / 1000);
}

bool CLinkProbe::RunDueRetry() {
  if (m_uRetryAtUs == 0) return false;
  const uint64_t now = MonotonicUs();
  if (now < m_uRetryAtUs) return false;
  int32_t answers = 0;
  bool failed = false;
  {
    LockGuard hold(m_lock);
    answers = m_nLookupAnswers;
    failed = m_bLookupFailed;
  }
  // A lookup that failed may work now (the network came back): the name is
  // asked for again, and the retry waits for the answer, or for as long as
  // the first delay, then goes on with the address it has.
  if (failed && m_szHostName[0] != 0 && m_lookupService.HasService()) {
    if (!m_bRelookup) {
      m_bRelookup = true;
      m_nLookupAnswersAtRelookup = answers;
      m_uRelookupSinceUs = now;
      if (StartLookup(m_szHostName, true)) return false;
    }
    const uint64_t waited = now - m_uRelookupSinceUs;
    const uint64_t patience = static_cast<uint64_t>(m_stRetry.first_ms) * 1000u;
    if (answers == m_nLookupAnswersAtRelookup && waited < patience) return false;
  }
  m_uRetryAtUs = 0;
  ++m_nRetries;
  WriteTrace(&m_logger, "[CLinkProbe]_OnCreateQos Retry %d", m_nRetries);
  (void)OnCreateQos();
  return true;
}

int CLinkProbe::Run() {
  int32_t code = 0;
  // Once the component is stopping, what is still queued stays for
  // Uninitialize to count.
  if (m_nStopRequested.load() != 0) return 0;
  int32_t size = 0;
  int32_t refused = 0;
  // A retry that is due goes before the queue, so a host that keeps asking
  // for reports cannot hold it off.
  if (RunDueRetry()) return 0;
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
  const xqos_create_options options = {business_id, server, server_port, &m_nStopRequested,
                                       &m_stStopWake};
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
  if (m_nRetries > 0)
    WriteTrace(&m_logger, "[CLinkProbe]_OnCreateQos Retry %d bRed=%d", m_nRetries, result);
  if (result == 0 && status != XQOS_ERR_CANCELLED) ScheduleRetry();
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

void CLinkProbe::FinishLookup(const char* address, bool failed) {
  {
    // The address is stored before the flag, so Run never creates the probe
    // handle against an address still being written.
    LockGuard hold(m_lock);
    (void)CopyText(m_szQosSvrIp, kPathSize, address);
    m_nLookupFinished = 1;
    ++m_nLookupAnswers;
    m_bLookupFailed = failed;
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
  FinishLookup(address, addresses == nullptr || count == 0);
  WriteTrace(&m_logger, "[CLinkProbe]_OnHostLookupSuccess ip=%s", address);
  m_lookupGate.Leave();
}

void CLinkProbe::OnHostLookupFail(int32_t error_code) {
  if (!m_lookupGate.Enter()) return;
  WriteTrace(&m_logger, "[CLinkProbe]_OnHostLookupFail nErrorCode=%d", error_code);
  FinishLookup(kDefaultServerAddress, true);
  m_lookupGate.Leave();
}

}  // namespace linkprobe
