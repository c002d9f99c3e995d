#include "thread_service.h"

#include <algorithm>
#include <new>
#include <vector>

#include "records.h"
#include "settings.h"

namespace morfab {

// What the worker thread shares with its service; the thread keeps its own
// reference, so the state outlives a service that stopped waiting for it.
struct ThreadRun : Shared {
  varno::IThreadSink* sink = nullptr;
  int interval_ms = kDefaultRunIntervalMs;
  Mutex mutex;  // guards stop, woken, exited and worker
  Condition changed;
  bool stop = false;
  bool woken = false;  // a Run is asked for before the interval has passed
  bool exited = false;
  int32_t worker = 0;  // the worker's thread id, once it runs
};

namespace {

// The runs whose worker is between its start and the end of OnThreadExit, so
// that WakeThread finds a sink's run; a worker removes its run before it
// ends, under the same lock, so a run found here is alive.
Mutex g_live_runs_mutex;
std::vector<ThreadRun*> g_live_runs;

void AddLiveRun(ThreadRun* run) {
  Hold guard(g_live_runs_mutex);
  g_live_runs.push_back(run);
}

void RemoveLiveRun(ThreadRun* run) {
  Hold guard(g_live_runs_mutex);
  g_live_runs.erase(std::remove(g_live_runs.begin(), g_live_runs.end(), run), g_live_runs.end());
}

void WorkerMain(void* argument) {
  ThreadRun* run = static_cast<ThreadRun*>(argument);
  {
    Hold guard(run->mutex);
    run->worker = os_thread_id();
  }
  run->sink->OnThreadEntry();
  for (;;) {
    {
      Hold guard(run->mutex);
      if (run->stop) break;
      run->woken = false;  // a wake from now on asks for one more Run
    }
    run->sink->Run();
    Hold guard(run->mutex);
    run->changed.WaitFor(run->mutex, run->interval_ms, [run] { return run->stop || run->woken; });
    if (run->stop) break;
  }
  run->sink->OnThreadExit();
  RemoveLiveRun(run);
  LiveCounters().threads_running.fetch_sub(1);
  {
    Hold guard(run->mutex);
    run->exited = true;
  }
  run->changed.WakeAll();
  Shared::Drop(run);
}

void AskToStop(ThreadRun& run) {
  {
    Hold guard(run.mutex);
    run.stop = true;
  }
  run.changed.WakeAll();
}

bool OnWorker(ThreadRun& run) {
  Hold guard(run.mutex);
  return run.worker == os_thread_id();
}

bool Exited(ThreadRun& run) {
  Hold guard(run.mutex);
  return run.exited;
}

}  // namespace

int ThreadService::Start(varno::IThreadSink* sink, int) {
  if (sink == nullptr || !mutex_.Made()) return 0;
  Hold guard(mutex_);
  if (run_ != nullptr && !Exited(*run_)) return 0;
  os_thread_join(thread_);  // ended already: the join is immediate
  thread_ = nullptr;
  Shared::Drop(run_);
  run_ = nullptr;
  int interval = ReadSettingInt("Thread", "RunIntervalMs", kDefaultRunIntervalMs);
  ThreadRun* run = new (std::nothrow) ThreadRun();
  if (run == nullptr) return 0;
  if (!run->mutex.Made() || !run->changed.Made()) {
    Shared::Drop(run);
    return 0;
  }
  run->sink = sink;
  run->interval_ms = interval < 1 ? 1 : (interval > 1000 ? 1000 : interval);
  LiveCounters().threads_running.fetch_add(1);
  AddLiveRun(run);
  run->Keep();  // the worker's reference
  thread_ = os_thread_start(WorkerMain, run);
  if (thread_ == nullptr) {
    RemoveLiveRun(run);
    LiveCounters().threads_running.fetch_sub(1);
    Shared::Drop(run);
    Shared::Drop(run);
    return 0;
  }
  run_ = run;
  return 1;
}

void WakeThread(varno::IThreadSink* sink) {
  if (sink == nullptr) return;
  Hold guard(g_live_runs_mutex);
  for (ThreadRun* run : g_live_runs) {
    if (run->sink != sink) continue;
    {
      Hold run_guard(run->mutex);
      run->woken = true;
    }
    run->changed.WakeAll();
  }
}

void ThreadService::Stop(int time_limit_ms) {
  ThreadRun* run;
  {
    Hold guard(mutex_);
    run = run_;
    if (run == nullptr) return;  // never started
    run->Keep();
  }
  AskToStop(*run);
  if (!OnWorker(*run)) {  // the thread cannot wait for itself
    {
      Hold lock(run->mutex);
      run->changed.WaitFor(run->mutex, time_limit_ms < 0 ? -1 : time_limit_ms,
                           [run] { return run->exited; });
    }
    // Joined when it has ended; past the limit it finishes on its own, and
    // the stand-in stays loaded for it. Either way run_ stays, so a new
    // Start waits until this thread has ended.
    Hold guard(mutex_);
    if (run_ == run && thread_ != nullptr) {
      if (Exited(*run)) {
        os_thread_join(thread_);
      } else {
        KeepLoaded();
        os_thread_detach(thread_);
      }
      thread_ = nullptr;
    }
  }
  Shared::Drop(run);
}

ThreadService::~ThreadService() {
  ThreadRun* run;
  OsThread* thread;
  {
    Hold guard(mutex_);
    run = run_;
    thread = thread_;
    run_ = nullptr;
    thread_ = nullptr;
  }
  if (run == nullptr) return;
  AskToStop(*run);
  if (thread != nullptr) {  // null: detached past a stop limit, it ends on its own
    if (OnWorker(*run)) {
      KeepLoaded();
      os_thread_detach(thread);
    } else {
      os_thread_join(thread);
    }
  }
  Shared::Drop(run);
}

}  // namespace morfab
