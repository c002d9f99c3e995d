// CLinkProbe: construction and destruction, the factory method, and the
// public operations the host calls.
#include "component/link_probe.h"

#include <new>

#include "module/module_entry.h"
#include "util/system.h"
#include "util/text_helpers.h"

namespace linkprobe {

#ifndef LINKPROBE_DEFAULT_SERVER
#error "LINKPROBE_DEFAULT_SERVER must name the built-in default server address"
#endif
const char kDefaultServerAddress[] = LINKPROBE_DEFAULT_SERVER;

namespace {

// After the first refused report request, one line per this many refusals.
constexpr int32_t kRefusalsPerLine = 1000;

// The factory method's single instance and the lock that makes its check and
// creation one step. It is not the module lock: factory methods run without
// that one, and the component's construction takes it to read the registry
// path. Built while the module loads, before any export can be called (only
// the factory method and the instance's destructor use it); destroyed when
// the module is unloaded, when nothing can be using it.
Mutex g_instanceLock;
Mutex& InstanceLock() { return g_instanceLock; }
CLinkProbe* g_pInstance = nullptr;  // under InstanceLock

// Clears the single instance when it is `probe`, so that a later request
// builds a new one instead of handing out an object that is going away.
void ForgetInstance(CLinkProbe* probe) {
  Mutex& lock = InstanceLock();
  if (!lock.Usable()) return;
  LockGuard hold(lock);
  if (g_pInstance == probe) g_pInstance = nullptr;
}

// Tells the component factory service of a new instance.
void RegisterInstance(varno::IComponent* instance) {
  CReleasingServiceRef factory_service(varno::kComponentFactoryId);
  if (!factory_service.HasService()) return;
  factory_service.As<varno::IComponentFactory>()->RegisterInstance(kComponentId, instance);
}

[[maybe_unused]] const bool kFactoryRegistered = [] {
  RegisterFactoryMethod(kComponentId, &CLinkProbe::Create);
  return true;
}();

}  // namespace

varno::IComponent* CLinkProbe::Create() {
  Mutex& lock = InstanceLock();
  if (!lock.Usable()) return nullptr;
  // A released instance leaves the live-component map after its memory is
  // freed; a new one is built only once that removal has finished, so it can
  // never share the old one's address while the old entry is still there.
  for (;;) {
    WaitForLiveRemovals();
    LockGuard hold(lock);
    if (PendingLiveRemovals() != 0) continue;  // a release began meanwhile: wait again
    if (g_pInstance == nullptr) {
      CLinkProbe* probe = new (std::nothrow) CLinkProbe();
      if (probe != nullptr && !probe->Usable()) {
        probe->Discard();
        probe = nullptr;
      }
      if (probe != nullptr) {
        probe->m_bIsInstance = true;
        g_pInstance = probe;
        if (probe->GetComponentID() != varno::kComponentFactoryId) {
          RegisterInstance(static_cast<ILinkProbe*>(probe));
        }
      }
    }
    return g_pInstance ? static_cast<ILinkProbe*>(g_pInstance) : nullptr;
  }
}

CLinkProbe::CLinkProbe()
    : m_logger(kTraceModuleNumber, ""),
      m_threadService(varno::kThreadServiceId),
      m_lookupService(varno::kHostLookupServiceId),
      m_pfnWakeWorker(FindThreadWake(m_threadService.Service())),
      m_hXqosHandler(nullptr),
      m_szGameSvrIp(),
      m_szQosSvrIp(),
      m_stReport(),
      m_nBusinessId(0),
      m_nServerPort(0),
      m_nLookupFinished(0),
      m_queue(),
      m_nRefusedReports(0),
      m_lock(),
      m_lifeLock(),
      m_lifeChanged(),
      m_nInitState(kNotInitialized),
      m_nInitResult(0),
      m_lookupGate(),
      m_workerGate(),
      m_nWorkerThreadId(0),
      m_nStopRequested(0),
      m_stStopWake(),
      m_bIsInstance(false),
      m_stRetry(),
      m_nRetries(0),
      m_uRetryAtUs(0),
      m_uRetryDraw(0),
      m_szHostName(),
      m_bListening(false),
      m_bRelookup(false),
      m_nLookupAnswersAtRelookup(0),
      m_uRelookupSinceUs(0),
      m_nLookupAnswers(0),
      m_bLookupFailed(false) {
  // Without a wake a creation looks at the request every few tens of ms.
  (void)xqos_cancel_wake_open(&m_stStopWake);
}

CLinkProbe::~CLinkProbe() {
  if (m_bIsInstance) ForgetInstance(this);
  // No creation runs any more: the worker has left before the object goes.
  xqos_cancel_wake_close(&m_stStopWake);
  // The locks and the event queue go with the members; the two service
  // references are dropped last, the host-lookup one first.
}

void CLinkProbe::Discard() {
  // Never handed out, never initialised: nothing to uninitialise.
  m_nUninitializePending = 0;
  delete this;
}

void CLinkProbe::Release(int force) {
  // A forced release destroys the object (the release guard is always set,
  // so force 0 does nothing); from this moment the factory method builds a
  // new instance rather than hand out this one.
  // The worker may be deep in the probe handle's creation, which would
  // otherwise hold the release up for seconds: it is asked to stop first.
  if (force != 0 && ModuleSafeFlag() != 0) {
    xqos_cancel_request(&m_nStopRequested, &m_stStopWake);
    if (m_bIsInstance) ForgetInstance(this);
  }
  CComponentBase<ILinkProbe>::Release(force);
}

void CLinkProbe::WaitLifeSettled(LockGuard& life) {
  // An Initialize under way ends soon (its start call returns at once); the
  // life lock is not held meanwhile, so no other lock of the module is held
  // while that Initialize takes the component lock.
  life.WaitUntil(m_lifeChanged, [this] { return m_nInitState != kInitializing; });
}

int CLinkProbe::Initialize() {
  if (!m_threadService.HasService()) return 0;
  int32_t state = kNotInitialized;
  int earlier_result = 0;
  {
    LockGuard life(m_lifeLock);
    WaitLifeSettled(life);
    state = m_nInitState;
    earlier_result = m_nInitResult;
    if (state == kNotInitialized) m_nInitState = kInitializing;
  }
  if (state != kNotInitialized) {
    // A second call must not start a second worker, queue a second create
    // event or make a second probe handle: it answers what the first did.
    const bool initialized = state == kInitialized;
    const int result = initialized ? earlier_result : 0;
    if (initialized) {
      WriteTrace(&m_logger, "[CLinkProbe]_Initialize Error already initialized ret=%d", result);
    } else {
      WriteTrace(&m_logger, "[CLinkProbe]_Initialize Error already uninitialized ret=%d", result);
    }
    return result;
  }

  // The report body is set up before the worker starts, so that what the
  // worker writes into it from the settings survives.
  {
    LockGuard hold(m_lock);
    m_stReport = QOSRep();
    m_stReport.BusinessID = m_nBusinessId;
    m_stReport.CltID[0] = 0;
    m_stReport.ServerID[0] = 0;
    m_stReport.QosNum = 1;
    m_stReport.QosList[0].QosVal = 0;
    m_stReport.QosList[0].AppendDescFlag = QOS_APPEND_DESC_COMM;
  }

  // The worker's pass is taken before it can start: it gives it back at the
  // end of OnThreadExit. Uninitialize waits for no thread that never came.
  const bool passed = m_workerGate.Enter();
  const int result = passed ? m_threadService.As<varno::IThreadService>()->Start(this, 0) : 0;
  if (passed && result == 0) m_workerGate.Leave();

  {
    LockGuard hold(m_lock);
    // The create event has a slot of its own, and Initialize runs once.
    (void)m_queue.Push(kEventCreateQos);
  }
  WakeWorker();

  LockGuard life(m_lifeLock);
  m_nInitResult = result;
  m_nInitState = kInitialized;
  m_lifeChanged.WakeAll();
  return result;
}

int CLinkProbe::SetData(int index, int32_t value) {
  WriteTrace(&m_logger, "[CLinkProbe]_SetData nIndex=%d data=%d", index, value);
  if (index < 0 || index >= QOS_CS_ADINFO_MAX_INT) return 0;
  int32_t count = 0;
  {
    LockGuard hold(m_lock);
    QOSAppendDescComm& comm = m_stReport.QosList[0].AppendDesc.Comm;
    if (comm.IntNum < index + 1) comm.IntNum = index + 1;
    comm.IntList[index] = value;
    count = comm.IntNum;
  }
  WriteTrace(&m_logger, "[CLinkProbe]_SetData IntNum=%d", count);
  return 1;
}

int CLinkProbe::SetData(int index, const char* text) {
  WriteTrace(&m_logger, "[CLinkProbe]_SetData nIndex=%d data=%s", index,
             text != nullptr ? text : "(null)");
  if (index < 0 || index >= QOS_CS_ADINFO_MAX_STR) return 0;
  int32_t count = 0;
  {
    LockGuard hold(m_lock);
    QOSAppendDescComm& comm = m_stReport.QosList[0].AppendDesc.Comm;
    if (comm.StrNum < index + 1) comm.StrNum = index + 1;
    // A text that does not fit (or none) leaves the slot as it was.
    if (text != nullptr) (void)BoundedCopy(comm.StrList[index], QOS_CS_ADINFO_STR_LEN, text);
    count = comm.StrNum;
  }
  WriteTrace(&m_logger, "[CLinkProbe]_SetData StrNum=%d", count);
  return 1;
}

void CLinkProbe::StartReport() {
  WriteTrace(&m_logger, "[CLinkProbe]_StartReport");
  int32_t reports = 0;
  int32_t refused = 0;
  {
    LockGuard hold(m_lock);
    const int queued = m_queue.Push(kEventReport);
    reports = m_queue.Reports();
    refused = queued ? 0 : ++m_nRefusedReports;
  }
  if (refused == 0) WakeWorker();
  // A host that keeps asking while the queue is full must not flood the log:
  // the first refusal says so, then one line per thousand; the total follows
  // once the queue has room again (Run) or when the component stops.
  if (refused == 1) {
    WriteTrace(&m_logger, "[CLinkProbe]_StartReport Error queue full, report dropped size=%d",
               reports);
  } else if (refused != 0 && refused % kRefusalsPerLine == 0) {
    WriteTrace(&m_logger, "[CLinkProbe]_StartReport Error queue full, reports dropped count=%d",
               refused);
  }
}

void CLinkProbe::StartReportSynchronize() {
  WriteTrace(&m_logger, "[CLinkProbe]_StartReportSynchronize Entry");
  OnStartReport();
  WriteTrace(&m_logger, "[CLinkProbe]_StartReportSynchronize Over");
}

int CLinkProbe::OnStartReport() {
  // One report at a time, and never while the worker creates or releases the
  // probe handle: the whole send runs under the component lock.
  LockGuard hold(m_lock);
  WriteTrace(&m_logger, "[LinkProbe]_OnStartReport Enter ip=%s", m_szGameSvrIp);
  if (m_hXqosHandler != nullptr) {
    // Whether the report went out, and where, is said: a report that reaches
    // nobody must not look handled.
    xqos_report_target target;
    const int32_t sent = xqos_send_report(m_hXqosHandler, &m_stReport, &target);
    if (sent < 0) {
      WriteTrace(&m_logger, "[LinkProbe]_OnStartReport Error ret=%d", sent);
    } else {
      WriteTrace(&m_logger, "[LinkProbe]_OnStartReport node=%s:%u", target.address,
                 static_cast<unsigned>(target.port));
    }
  } else {
    WriteTrace(&m_logger, "[LinkProbe]_OnStartReport Error m_hXqosHandler=0");
  }
  WriteTrace(&m_logger, "[LinkProbe]_OnStartReport over bred=%d", 0);
  return 0;
}

void CLinkProbe::Uninitialize() {
  xqos_cancel_request(&m_nStopRequested, &m_stStopWake);
  {
    LockGuard life(m_lifeLock);
    WaitLifeSettled(life);
    // No listener is added after this point (the worker registers under the
    // life lock and looks at the gate first), no callback gets past the gate
    // any more, and the callbacks under way have left it when Close returns
    // (they take no life lock).
    m_lookupGate.Close();
    if (m_lookupService.HasService()) {
      varno::HostLookupListenersOf(m_lookupService.Service())->RemoveListener(this);
    }
    if (m_nInitState == kInitialized) m_nInitState = kUninitialized;
  }

  // Outside the life lock: the worker may be waiting for it to register its
  // listener, and would hold the stop up until its time limit.
  if (m_threadService.HasService()) m_threadService.As<varno::IThreadService>()->Stop(500);

  // The thread service may give up waiting after its limit while the worker
  // is still in a callback (a creation under way ends within a few tens of
  // ms of the stop request); the object must outlive every callback, so wait
  // for the worker ourselves.
  WaitForThreadExit();
  DropQueuedEvents();
}

void CLinkProbe::DropQueuedEvents() {
  int32_t size = 0;
  int32_t reports = 0;
  int32_t refused = 0;
  {
    LockGuard hold(m_lock);
    size = m_queue.Size();
    reports = m_queue.Reports();
    refused = m_nRefusedReports;
    m_queue.Clear();
    m_nRefusedReports = 0;
  }
  if (size == 0 && refused == 0) return;
  WriteTrace(&m_logger,
             "[CLinkProbe]_Uninitialize Error queued events dropped size=%d reports=%d refused=%d",
             size, reports, refused);
}

void CLinkProbe::WaitForThreadExit() {
  // Called from the worker itself, the wait would never end; the worker
  // then ends after the callback it is in.
  if (m_nWorkerThreadId.load() == CurrentThreadId()) return;
  m_workerGate.Close();
}

void CLinkProbe::CopyReportBody(QOSRep* destination) {
  LockGuard hold(m_lock);
  *destination = m_stReport;
}

void CLinkProbe::CopyState(LinkProbeState* destination) {
  LockGuard hold(m_lock);
  destination->business_id = m_nBusinessId;
  destination->server_port = m_nServerPort;
  destination->lookup_finished = m_nLookupFinished;
  destination->has_handle = m_hXqosHandler != nullptr ? 1 : 0;
  (void)CopyText(destination->game_server, kPathSize, m_szGameSvrIp);
  (void)CopyText(destination->qos_server, kPathSize, m_szQosSvrIp);
}

int32_t CLinkProbe::QueuedEvents() {
  LockGuard hold(m_lock);
  return m_queue.Size();
}

int32_t CLinkProbe::QueuedReports() {
  LockGuard hold(m_lock);
  return m_queue.Reports();
}

}  // namespace linkprobe
