// Service 132: runs one worker thread at a time for a thread sink.
//
// After a successful Start the sink sees, on one new thread, OnThreadEntry
// once, then Run every RunIntervalMs milliseconds (sooner after a WakeThread)
// until a stop is asked, then OnThreadExit once; the calls never overlap. Stop asks the thread to
// end and waits up to its limit; a thread still busy then is left to finish on its own (its state
// stays alive until it ends). Destroying the service asks the thread to stop and waits for it
// without a limit.
#ifndef MORFAB_THREAD_SERVICE_H
#define MORFAB_THREAD_SERVICE_H

#include "os/os_host.h"
#include "service_slots.h"
#include "sync.h"
#include "varno/services.h"

namespace morfab {

struct ThreadRun;

// The pause between two Run calls while nobody asks for one sooner.
constexpr int kDefaultRunIntervalMs = 100;

// Has the worker thread running `sink` call Run again at once (after the Run
// in progress, if any) instead of at the end of its interval; a sink that no
// running thread serves is ignored. Any thread may call it; behind the
// export MorfabWakeThread.
void WakeThread(varno::IThreadSink* sink);

class ThreadService final
    : public ServiceSlots<ThreadService, varno::IThreadService, varno::kThreadServiceId> {
 public:
  ThreadService() = default;
  ~ThreadService();
  ThreadService(const ThreadService&) = delete;
  ThreadService& operator=(const ThreadService&) = delete;

  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  // Waits up to time_limit_ms for the thread to end; a negative limit waits
  // until it has ended. Called on the worker thread itself it only asks.
  void Stop(int time_limit_ms) override;
  // 1 when a thread was started; 0 for a null sink, while an earlier thread
  // has not ended yet, or when no thread can be made.
  int Start(varno::IThreadSink* sink, int argument) override;

  AutoFreeFlag auto_free;

 private:
  Mutex mutex_;               // guards run_ and thread_
  ThreadRun* run_ = nullptr;  // one reference of the run's two
  OsThread* thread_ = nullptr;
};

}  // namespace morfab

#endif
