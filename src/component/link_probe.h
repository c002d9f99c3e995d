// CLinkProbe, component 1389: the network-quality reporter a game client
// loads. The host initialises it, fills a quality report with SetData and asks
// for reports; a worker thread run by the framework's thread service reads
// config\Service.ini, has the QoS server's name looked up, creates the probe
// handle and sends the queued reports.
//
// Threads: the host's threads call the public operations; the worker thread
// calls the thread sink; the host-lookup service calls the lookup sink on a
// thread of its own. The component lock guards the report body, the event
// queue, the QoS server address with the lookup-finished flag, the probe
// handle and the settings the worker stores; it is never held while the probe
// handle is being created or a framework service is called.
#ifndef LINKPROBE_COMPONENT_LINK_PROBE_H
#define LINKPROBE_COMPONENT_LINK_PROBE_H

#include <stdint.h>

#include <atomic>

#include "component/event_queue.h"
#include "component/retry_backoff.h"
#include "linkprobe/link_probe.h"
#include "module/component_base.h"
#include "module/framework_refs.h"
#include "schema/qos_cs.h"
#include "util/locks.h"
#include "util/trace_log.h"
#include "varno/services.h"
#include "xqos/xqos_api.h"

namespace linkprobe {

// The built-in default server address, fixed when the module is built: it
// stands in for a blank gamesvrip and for a failed host lookup.
extern const char kDefaultServerAddress[];

// The settings file under the client's root directory.
extern const char kSettingsFileName[];

// What the worker stored and the lookup found, as tests see it.
struct LinkProbeState {
  int32_t business_id;
  int32_t server_port;
  int32_t lookup_finished;
  int32_t has_handle;
  char game_server[kPathSize];
  char qos_server[kPathSize];
};

// Settings-file readers; stateless. Each answers 1 or 0.
class CIniFileReader {
 public:
  // "<root directory>\<name>" into destination, at most size - 1 characters.
  int JoinRootDirectory(const char* name, char* destination, int size);
  // A missing or relative name joined to the root directory; an absolute one
  // copied unchanged.
  int ResolveConfigPath(const char* name, char* destination, int size);
  // The key's number into *value when the file exists and the key holds one;
  // *value is left alone otherwise. 0 only when the file is missing.
  int ReadIniInt(const char* file_name, const char* section, const char* key, int32_t* value);
  // The key's text (default empty) into destination; 1 when it is not empty.
  int ReadIniString(const char* file_name, const char* section, const char* key, char* destination,
                    int size);
  bool IsEmptyTrimmed(const char* text);

  // Called for nothing; kept for the layout of the settings bases.
  virtual void OnSettingRead(const char* section, const char* key);

 protected:
  ~CIniFileReader() = default;
};

// The second stateless settings base: only a virtual destructor.
class CIniFileOwner {
 public:
  virtual ~CIniFileOwner();
};

class CLinkProbe final : public CComponentBase<ILinkProbe>,
                         public varno::IThreadSink,
                         public varno::IHostLookupSink,
                         public CIniFileReader,
                         public CIniFileOwner {
 public:
  CLinkProbe();
  ~CLinkProbe() override;
  CLinkProbe(const CLinkProbe&) = delete;
  CLinkProbe& operator=(const CLinkProbe&) = delete;

  // The factory method of component 1389: the single instance, built on
  // first use and again after Release destroyed it; null when it cannot be
  // built.
  static varno::IComponent* Create();

  // IComponent slot 1, and slot 0 of both sinks.
  int IsAlive() override { return 1; }
  // slot 2: a forced release first stops the factory method handing out this
  // instance, then releases as the base does.
  void Release(int force) override;

  // slots 8-13
  int Initialize() override;
  int SetData(int index, const char* text) override;
  int SetData(int index, int32_t value) override;
  void StartReport() override;
  void StartReportSynchronize() override;
  void Uninitialize() override;

  // thread sink, slots 1-3
  void OnThreadEntry() override;
  int Run() override;
  void OnThreadExit() override;

  // host-lookup sink, slots 1-2
  void OnHostLookupSuccess(const uint32_t* addresses, uint32_t count) override;
  void OnHostLookupFail(int32_t error_code) override;

  // Sends the report body through the probe handle, under the component lock.
  int OnStartReport();
  // Creates the probe handle (event 1); 1 on success.
  int OnCreateQos();

  // For tests: copies of the report body and the stored state, and the
  // queue's length, under the component lock.
  void CopyReportBody(QOSRep* destination);
  void CopyState(LinkProbeState* destination);
  int32_t QueuedEvents();
  int32_t QueuedReports();

 private:
  enum : int32_t { kNotInitialized = 0, kInitializing = 1, kInitialized = 2, kUninitialized = 3 };

  // Whether construction got its locks; an object without them is discarded.
  bool Usable() const {
    return m_lock.Usable() && m_lifeLock.Usable() && m_lifeChanged.Usable() &&
           m_lookupGate.Usable() && m_workerGate.Usable();
  }
  // Destroys an object that was never handed out.
  void Discard();
  // Stores an address as the QoS server address and ends the lookup;
  // `failed` when it is the built-in address standing in for a failure.
  void FinishLookup(const char* address, bool failed);
  // Registers the lookup sink (once) and asks for the host name, unless
  // Uninitialize has closed the gate; on the worker thread. True when asked.
  // `again` for the lookup before a retry.
  bool StartLookup(const char* host_name, bool again);
  // After a failed creation: when retries are on, when the next is due.
  void ScheduleRetry();
  // From Run: a retry that is due (after a new lookup of the server's name
  // when the last one failed); true when it ran.
  bool RunDueRetry();
  // With the life lock held by `life`: waits until no Initialize is under
  // way, letting the lock go meanwhile.
  void WaitLifeSettled(LockGuard& life);
  // Waits until the worker thread has finished OnThreadExit.
  void WaitForThreadExit();
  // Empties the queue of a stopped worker, counting what is lost in one line.
  void DropQueuedEvents();
  // Asks the thread service for a Run at once, where it offers that.
  void WakeWorker() {
    if (m_pfnWakeWorker != nullptr) m_pfnWakeWorker(static_cast<varno::IThreadSink*>(this));
  }

  TraceLogger m_logger;
  CReleasingServiceRef m_threadService;
  CReleasingServiceRef m_lookupService;
  // The thread service's way to have Run called at once, or null: asked for
  // whenever an event can be taken, so queued work does not wait for the
  // service's next round. Never called with the component lock held.
  const ThreadWakeFn m_pfnWakeWorker;
  xqos_api_handle* m_hXqosHandler;
  char m_szGameSvrIp[kPathSize];
  char m_szQosSvrIp[kPathSize];
  QOSRep m_stReport;
  int32_t m_nBusinessId;
  int32_t m_nServerPort;
  int32_t m_nLookupFinished;
  EventQueue m_queue;
  // Report requests refused since the queue last had room for one.
  int32_t m_nRefusedReports;
  Mutex m_lock;  // the component lock

  // Lifecycle. The life lock guards the initialisation state and serialises
  // the worker's listener registration with its removal; the framework may
  // be called under it, the component lock is never taken inside it.
  Mutex m_lifeLock;
  Condition m_lifeChanged;  // woken when an Initialize has ended
  int32_t m_nInitState;     // under the life lock
  int m_nInitResult;        // the first Initialize's result
  // The lookup callbacks pass through this gate; Uninitialize closes it and
  // waits for the callbacks under way.
  CallGate m_lookupGate;
  // Held by the worker thread from a successful Start to the end of
  // OnThreadExit, so that Uninitialize can wait for it to be done.
  CallGate m_workerGate;
  std::atomic<int32_t> m_nWorkerThreadId;  // 0 until OnThreadEntry
  // Set, and the wake raised, once Release or Uninitialize begins: the probe
  // handle's creation ends at once (its waits wake) and Run takes no more
  // events.
  xqos_cancel_flag m_nStopRequested;
  OsWake m_stStopWake;
  bool m_bIsInstance;  // stored as the factory method's instance

  // Retries of a failed creation, on the worker thread only.
  RetrySettings m_stRetry;
  int32_t m_nRetries;                  // retries begun so far
  uint64_t m_uRetryAtUs;               // when the next is due (monotonic); 0: none
  uint32_t m_uRetryDraw;               // the spread's generator
  char m_szHostName[kPathSize];        // the dns setting; empty: no lookup
  bool m_bListening;                   // the lookup sink is registered
  bool m_bRelookup;                    // a lookup for the due retry was asked
  int32_t m_nLookupAnswersAtRelookup;  // m_nLookupAnswers when it was asked
  uint64_t m_uRelookupSinceUs;
  // Written by the lookup callbacks, under the component lock.
  int32_t m_nLookupAnswers;  // callbacks that stored an address
  bool m_bLookupFailed;      // the last stored the built-in address
};

}  // namespace linkprobe

#endif
