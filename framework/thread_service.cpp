#include "thread_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

#include "records.h"
#include "settings.h"

namespace morfab {

// What the worker thread shares with its service; the thread keeps its own
// reference, so the state outlives a service that stopped waiting for it.
struct ThreadRun {
  varno::IThreadSink* sink = nullptr;
  int interval_ms = kDefaultRunIntervalMs;
  std::mutex mutex;  // guards stop, woken and exited
  std::condition_variable changed;
  bool stop = false;
  bool woken = false;  // a Run is asked for before the interval has passed
  bool exited = false;
  std::thread::id worker;
};

namespace {

// The runs whose worker is between its start and the end of OnThreadExit, so
// that WakeThread finds a sink's run; a worker removes its run before it
// ends, under the same lock, so a run found here is alive.
std::mutex& LiveRunsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<ThreadRun*>& LiveRuns() {
  static std::vector<ThreadRun*> runs;
  return runs;
}

void AddLiveRun(ThreadRun* run) {
  std::lock_guard<std::mutex> guard(LiveRunsMutex());
  LiveRuns().push_back(run);
}

void RemoveLiveRun(ThreadRun* run) {
  std::lock_guard<std::mutex> guard(LiveRunsMutex());
  std::vector<ThreadRun*>& runs = LiveRuns();
  runs.erase(std::remove(runs.begin(), runs.end(), run), runs.end());
}

void WorkerMain(std::shared_ptr<ThreadRun> run) {
  run->sink->OnThreadEntry();
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(run->mutex);
      if (run->stop) break;
      run->woken = false;  // a wake from now on asks for one more Run
    }
    run->sink->Run();
    std::unique_lock<std::mutex> lock(run->mutex);
    run->changed.wait_for(lock, std::chrono::milliseconds(run->interval_ms),
                          [&run] { return run->stop || run->woken; });
    if (run->stop) break;
  }
  run->sink->OnThreadExit();
  RemoveLiveRun(run.get());
  LiveCounters().threads_running.fetch_sub(1);
  {
    std::lock_guard<std::mutex> guard(run->mutex);
    run->exited = true;
  }
  run->changed.notify_all();
}

void AskToStop(ThreadRun& run) {
  {
    std::lock_guard<std::mutex> guard(run.mutex);
    run.stop = true;
  }
  run.changed.notify_all();
}

bool OnWorker(const ThreadRun& run) { return run.worker == std::this_thread::get_id(); }

}  // namespace

int ThreadService::Start(varno::IThreadSink* sink, int) {
  if (sink == nullptr) return 0;
  std::lock_guard<std::mutex> guard(mutex_);
  if (run_ != nullptr) {
    std::lock_guard<std::mutex> run_guard(run_->mutex);
    if (!run_->exited) return 0;
  }
  if (thread_.joinable()) thread_.join();  // ended already: the join is immediate
  run_.reset();
  int interval = ReadSettingInt("Thread", "RunIntervalMs", kDefaultRunIntervalMs);
  std::shared_ptr<ThreadRun> run;
  try {
    run = std::make_shared<ThreadRun>();
  } catch (...) {
    return 0;
  }
  run->sink = sink;
  run->interval_ms = interval < 1 ? 1 : (interval > 1000 ? 1000 : interval);
  LiveCounters().threads_running.fetch_add(1);
  AddLiveRun(run.get());
  try {
    // The worker reads run_ and its own id only through mutex_, which this
    // call holds until both are stored.
    thread_ = std::thread(WorkerMain, run);
  } catch (...) {
    RemoveLiveRun(run.get());
    LiveCounters().threads_running.fetch_sub(1);
    return 0;
  }
  run->worker = thread_.get_id();
  run_ = run;
  return 1;
}

void WakeThread(varno::IThreadSink* sink) {
  if (sink == nullptr) return;
  std::lock_guard<std::mutex> guard(LiveRunsMutex());
  for (ThreadRun* run : LiveRuns()) {
    if (run->sink != sink) continue;
    {
      std::lock_guard<std::mutex> run_guard(run->mutex);
      run->woken = true;
    }
    run->changed.notify_all();
  }
}

void ThreadService::Stop(int time_limit_ms) {
  std::shared_ptr<ThreadRun> run;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    run = run_;
  }
  if (run == nullptr) return;  // never started
  AskToStop(*run);
  if (OnWorker(*run)) return;  // the thread cannot wait for itself
  {
    std::unique_lock<std::mutex> lock(run->mutex);
    if (time_limit_ms < 0) {
      run->changed.wait(lock, [&run] { return run->exited; });
    } else {
      run->changed.wait_for(lock, std::chrono::milliseconds(time_limit_ms),
                            [&run] { return run->exited; });
    }
  }
  // Joined when it has ended; past the limit it finishes on its own. Either
  // way run_ stays, so a new Start waits until this thread has ended.
  std::lock_guard<std::mutex> guard(mutex_);
  if (run_ != run || !thread_.joinable()) return;
  bool exited;
  {
    std::lock_guard<std::mutex> run_guard(run->mutex);
    exited = run->exited;
  }
  if (exited) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

ThreadService::~ThreadService() {
  std::shared_ptr<ThreadRun> run;
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    run = run_;
    thread = std::move(thread_);
  }
  if (run == nullptr) return;
  AskToStop(*run);
  if (!thread.joinable()) return;  // detached past a stop limit: it ends on its own
  if (OnWorker(*run)) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace morfab
