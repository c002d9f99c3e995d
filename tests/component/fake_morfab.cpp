// The fake framework factory module of the component tests (see
// fake_morfab.h). One process-wide instance; every service is one object.
#include "fake_morfab.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "support/fake_component.h"
#include "support/fake_registry.h"
#include "varno/services.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace fakemorfab {
namespace {

using test_support::FakeComponentOf;
using varno::IComponent;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Fake holds the three services by value, so their classes must be complete before it. Their
// methods in turn need Fake's members, so they are defined below it and reach it through TheFake.
class Fake;
Fake& TheFake();

// Hands out the services and records what the module reports back. The Reserved overrides do
// nothing; they are there to fill the interface's slots.
class FactoryService final : public FakeComponentOf<varno::IComponentFactory> {
 public:
  FactoryService() : FakeComponentOf(varno::kComponentFactoryId) {}
  IComponent* GetService(int32_t id, const char* registry_path) override;
  int GetLogSettings(const char* name, int32_t module_id, uint32_t* debugger_flags,
                     uint32_t* file_flags, varno::LogSettings** settings) override;
  void Reserved10() override {}
  void Reserved11() override {}
  void Reserved12() override {}
  void ModuleEmptied(void* module_handle) override;
  void Reserved14() override {}
  void Reserved15() override {}
  void RegisterInstance(int32_t component_id, IComponent* instance) override;
  int ReturnService(IComponent* service) override;
};

class ThreadService final : public FakeComponentOf<varno::IThreadService> {
 public:
  ThreadService() : FakeComponentOf(varno::kThreadServiceId) {}
  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  void Reserved11() override {}
  void Stop(int time_limit_ms) override;
  int Start(varno::IThreadSink* sink, int argument) override;
};

// Slots of its own: the listener table pointer must directly follow the
// component table pointer, so no data member may sit between the two bases.
class LookupService final : public varno::IHostLookupService, public varno::IHostLookupListeners {
 public:
  int32_t GetComponentID() override { return varno::kHostLookupServiceId; }
  int IsAlive() override { return 1; }
  // The object is a member of the process-wide Fake, so a release has nothing to free.
  void Release(int) override {}
  int GetAutoFree() override { return auto_free_; }
  void SetAutoFree(int value) override { auto_free_ = value; }
  void Reserved5() override {}
  void Reserved6() override {}
  void Reserved7() override {}
  void Lookup(const char* host_name) override;
  void AddListener(varno::IHostLookupSink* sink, int argument) override;
  void RemoveListener(varno::IHostLookupSink* sink) override;

 private:
  std::atomic<int> auto_free_{0};
};

// Holds the state shared by the services, the exports and the test's control calls. Three locks
// divide it: mutex for settings and records, listener_mutex for the listener list and its removal
// mode, pause_mutex for a held return. Reset takes listener_mutex while holding mutex, so code
// that needs both should keep that order. Callbacks into the component run without mutex, because
// the component may call the fake from inside them.
class Fake final : public IControl {
 public:
  FactoryService factory;
  ThreadService thread_service;
  LookupService lookup_service;
  test_support::FakeRegistry registry;

  std::mutex mutex;  // guards the settings and records below
  int offered = kOfferAll;
  uint32_t debugger_flags = varno::kLogOutputOn;
  uint32_t file_flags = 0;
  int thread_mode = kThreadManual;
  int start_result = 1;
  // Atomic because the services count a call before they take a lock, and Count reads without one.
  // A test can therefore poll a counter while the counted call is still blocked.
  std::atomic<int> counters[kCounterCount] = {};
  void* last_instance = nullptr;
  int32_t last_id = 0;
  int last_stop_limit = 0;
  char last_lookup[260] = {};

  // Thread service.
  varno::IThreadSink* sink = nullptr;
  int manual_entered = 0;
  int manual_exited = 0;
  std::atomic<bool> stop_asked{false};
  // Starts true so that ThreadRunning answers 0 before a real thread has been started.
  std::atomic<bool> thread_done{true};
  std::vector<std::thread> threads;  // real worker threads and lookup answers

  // Host lookup.
  std::mutex listener_mutex;
  // Borrowed pointers: a sink must stay alive until it has been removed and callbacks already
  // running on it have returned.
  std::vector<varno::IHostLookupSink*> listeners;
  bool synchronised_remove = true;
  int lookup_mode = kLookupByTest;
  std::vector<uint32_t> answer_addresses;
  bool answer_null = false;
  int32_t answer_error = 0;
  int answer_delay = 0;
  // The fixed seed gives the same number sequence in every process. Reset does not reseed it, so
  // what a test draws depends on the random lookups made before it.
  std::mt19937 random{12345};

  // A return-service call for one service id can be held until released.
  std::mutex pause_mutex;
  std::condition_variable pause_changed;
  // Stays set after a call has been held, so a second return of the same service is held too,
  // until ResumeReturn clears it.
  int32_t pause_return_id = 0;
  bool return_paused = false;

  void SetPauseOnReturn(int32_t service_id) override {
    std::lock_guard<std::mutex> hold(pause_mutex);
    pause_return_id = service_id;
  }
  int WaitReturnPaused(int timeout_ms) override {
    std::unique_lock<std::mutex> hold(pause_mutex);
    // The predicate is tested before sleeping, so a return that was held before this call is still
    // noticed and answers 1 at once.
    return pause_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                  [this] { return return_paused; })
               ? 1
               : 0;
  }
  void ResumeReturn() override {
    std::lock_guard<std::mutex> hold(pause_mutex);
    pause_return_id = 0;
    return_paused = false;
    pause_changed.notify_all();
  }

  void Reset() override {
    // A helper thread may be the one held in ReturnService, and the join below would then never
    // end.
    ResumeReturn();
    // Joined before mutex is taken, since callbacks on these threads may need it to finish. A real
    // worker must already have been told to stop: its loop ends on stop_asked, which Reset does
    // not set.
    JoinThreads();
    std::lock_guard<std::mutex> hold(mutex);
    offered = kOfferAll;
    registry.Reset();
    debugger_flags = varno::kLogOutputOn;
    file_flags = 0;
    thread_mode = kThreadManual;
    start_result = 1;
    for (auto& c : counters) c = 0;
    last_instance = nullptr;
    last_id = 0;
    last_stop_limit = 0;
    last_lookup[0] = 0;
    sink = nullptr;
    manual_entered = manual_exited = 0;
    stop_asked = false;
    thread_done = true;
    std::lock_guard<std::mutex> hold_listeners(listener_mutex);
    listeners.clear();
    synchronised_remove = true;
    lookup_mode = kLookupByTest;
    answer_addresses.clear();
    answer_null = false;
    answer_error = 0;
    answer_delay = 0;
  }

  void JoinThreads() {
    std::vector<std::thread> pending;
    {
      std::lock_guard<std::mutex> hold(mutex);
      // Taken out under the lock but joined outside it, because a thread being joined may itself
      // be waiting for mutex.
      pending.swap(threads);
    }
    for (auto& t : pending) t.join();
  }

  void SetOffered(int mask) override {
    std::lock_guard<std::mutex> hold(mutex);
    offered = mask;
  }
  void SetRootDirectory(const char* directory) override { registry.SetRootDirectory(directory); }
  void SetLogFlags(uint32_t d, uint32_t f) override {
    std::lock_guard<std::mutex> hold(mutex);
    debugger_flags = d;
    file_flags = f;
  }
  void SetThreadMode(int mode, int result) override {
    std::lock_guard<std::mutex> hold(mutex);
    thread_mode = mode;
    start_result = result;
  }

  // Null when no sink was started and also in real-thread mode, where the fake's own thread makes
  // the callbacks. The lock is gone by the time the caller uses the sink, so the callback can call
  // back into the fake.
  varno::IThreadSink* ManualSink() {
    std::lock_guard<std::mutex> hold(mutex);
    return thread_mode == kThreadManual ? sink : nullptr;
  }
  int ThreadEntry() override {
    varno::IThreadSink* s = ManualSink();
    if (!s) return 0;
    manual_entered = 1;
    s->OnThreadEntry();
    return 1;
  }
  int ThreadRun(int times) override {
    varno::IThreadSink* s = ManualSink();
    if (!s) return 0;
    for (int i = 0; i < times; ++i) s->Run();
    return 1;
  }
  int ThreadExit() override {
    varno::IThreadSink* s = ManualSink();
    // The exit callback runs once per successful Start, which clears the flag. When a test has
    // called ThreadExit itself, the later Stop does not repeat it.
    if (!s || manual_exited) return 0;
    manual_exited = 1;
    s->OnThreadExit();
    return 1;
  }
  int ThreadRunning() override { return thread_done ? 0 : 1; }

  void SetLookupAnswer(int mode, const uint32_t* addresses, uint32_t count, int32_t error_code,
                       int delay_ms) override {
    std::lock_guard<std::mutex> hold(mutex);
    lookup_mode = mode;
    // A null array with a count is a case of its own: null and 3 store three zeros, so the
    // listener later gets a null pointer together with the count 3.
    answer_null = addresses == nullptr;
    answer_addresses.assign(addresses, addresses ? addresses + count : addresses);
    if (answer_null) answer_addresses.resize(count);
    answer_error = error_code;
    answer_delay = delay_ms;
  }
  void SetSynchronisedRemove(int on) override {
    // Dispatch reads the flag under this lock, so the mode cannot change halfway through a
    // synchronised round of callbacks.
    std::lock_guard<std::mutex> hold(listener_mutex);
    synchronised_remove = on != 0;
  }

  // Calls the listeners; with synchronised removal under the listener lock.
  template <typename Call>
  int Dispatch(Call call) {
    std::unique_lock<std::mutex> hold(listener_mutex);
    // The callbacks go through a copy, so a listener added or removed while an unlocked round is
    // running does not disturb the iteration.
    std::vector<varno::IHostLookupSink*> copy = listeners;
    // With the lock kept, RemoveListener blocks until the running callbacks have returned, and a
    // callback must not add or remove listeners on its own thread. With it dropped, RemoveListener
    // can return while the copy still leads to the removed sink.
    if (!synchronised_remove) hold.unlock();
    for (auto* s : copy) call(s);
    return static_cast<int>(copy.size());
  }
  int FireSuccess(const uint32_t* addresses, uint32_t count) override {
    return Dispatch([&](varno::IHostLookupSink* s) { s->OnHostLookupSuccess(addresses, count); });
  }
  int FireFail(int32_t code) override {
    return Dispatch([&](varno::IHostLookupSink* s) { s->OnHostLookupFail(code); });
  }
  int ListenerCount() override {
    std::lock_guard<std::mutex> hold(listener_mutex);
    return static_cast<int>(listeners.size());
  }
  int LastLookupName(char* destination, int size) override {
    std::lock_guard<std::mutex> hold(mutex);
    if (!destination || size < 1) return 0;
    std::snprintf(destination, static_cast<size_t>(size), "%s", last_lookup);
    // The length of what was copied, not of the stored name: "qos.example" with a size of 4 gives
    // "qos" and 3.
    return static_cast<int>(std::strlen(destination));
  }

  int Count(int counter) override {
    // The registry counts its own opens, so this counter is read there and not from the array.
    if (counter == kOpenKey) return registry.OpenCalls();
    return counter >= 0 && counter < kCounterCount ? counters[counter].load() : 0;
  }
  void* LastRegisteredInstance() override {
    std::lock_guard<std::mutex> hold(mutex);
    return last_instance;
  }
  int32_t LastRegisteredId() override {
    std::lock_guard<std::mutex> hold(mutex);
    return last_id;
  }
  int LastStopLimit() override {
    std::lock_guard<std::mutex> hold(mutex);
    return last_stop_limit;
  }
};

Fake& TheFake() {
  static Fake* fake = new Fake();  // never destroyed: helper threads may outlive main
  return *fake;
}

IComponent* FactoryService::GetService(int32_t id, const char*) {
  Fake& f = TheFake();
  // Counted before the id is looked at, so requests answered with null count as well.
  ++f.counters[kGetService];
  std::lock_guard<std::mutex> hold(f.mutex);
  switch (id) {
    case varno::kComponentFactoryId:
      return this;
    case varno::kThreadServiceId:
      return (f.offered & kOfferThread) ? &f.thread_service : nullptr;
    case varno::kHostLookupServiceId:
      // The cast picks the base whose table pointer the listener table pointer follows.
      return (f.offered & kOfferLookup) ? static_cast<varno::IHostLookupService*>(&f.lookup_service)
                                        : nullptr;
    case varno::kRegistryServiceId:
      return (f.offered & kOfferRegistry) ? &f.registry : nullptr;
    default:
      return nullptr;
  }
}

int FactoryService::GetLogSettings(const char*, int32_t, uint32_t* debugger_flags,
                                   uint32_t* file_flags, varno::LogSettings**) {
  Fake& f = TheFake();
  std::lock_guard<std::mutex> hold(f.mutex);
  if (debugger_flags) *debugger_flags = f.debugger_flags;
  if (file_flags) *file_flags = f.file_flags;
  return 1;
}

void FactoryService::ModuleEmptied(void*) { ++TheFake().counters[kModuleEmptied]; }

void FactoryService::RegisterInstance(int32_t component_id, IComponent* instance) {
  Fake& f = TheFake();
  ++f.counters[kRegisterInstance];
  std::lock_guard<std::mutex> hold(f.mutex);
  f.last_id = component_id;
  // Kept for the test to compare; the fake never calls through it or frees it.
  f.last_instance = instance;
}

int FactoryService::ReturnService(IComponent* service) {
  Fake& f = TheFake();
  ++f.counters[kReturnService];
  std::unique_lock<std::mutex> hold(f.pause_mutex);
  if (service != nullptr && f.pause_return_id != 0 &&
      service->GetComponentID() == f.pause_return_id) {
    f.return_paused = true;
    f.pause_changed.notify_all();
    // The wait gives up pause_mutex, so ResumeReturn can get in and other threads can return
    // services meanwhile. mutex is not held here either, so GetService keeps working while one
    // return is held.
    f.pause_changed.wait(hold, [&f] { return !f.return_paused; });
  }
  return 1;
}

int ThreadService::Start(varno::IThreadSink* sink, int) {
  Fake& f = TheFake();
  ++f.counters[kThreadStart];
  std::lock_guard<std::mutex> hold(f.mutex);
  // A failed start is counted but leaves the previous sink and thread state as they were.
  if (f.start_result == 0) return 0;
  f.sink = sink;
  f.manual_entered = f.manual_exited = 0;
  if (f.thread_mode == kThreadReal) {
    f.stop_asked = false;
    // Must be cleared before the thread exists. Cleared afterwards, it could overwrite the true
    // set by a thread that had already ended, and ThreadRunning would stay at 1.
    f.thread_done = false;
    f.threads.emplace_back([&f, sink] {
      sink->OnThreadEntry();
      // The flag is tested before the first Run, so a Stop that comes early enough gives an entry
      // and an exit with no Run between them.
      while (!f.stop_asked) {
        sink->Run();
        SleepMs(1);
      }
      sink->OnThreadExit();
      // Set after OnThreadExit has returned; from here on the thread no longer touches the sink.
      f.thread_done = true;
    });
  }
  return f.start_result;
}

void ThreadService::Stop(int time_limit_ms) {
  Fake& f = TheFake();
  ++f.counters[kThreadStop];
  int mode;
  {
    // Held just for the copy: the worker may need mutex to reach its exit, and ThreadExit locks it
    // again through ManualSink.
    std::lock_guard<std::mutex> hold(f.mutex);
    f.last_stop_limit = time_limit_ms;
    mode = f.thread_mode;
  }
  if (mode == kThreadReal) {
    // Like a thread service with a time limit: wait that long, then return
    // whether or not the thread has ended.
    f.stop_asked = true;
    // Counts sleeps of at least 1 ms rather than reading a clock, so a limit of 500 waits 500 ms
    // or somewhat more. A limit of 0 or less returns at once.
    for (int waited = 0; waited < time_limit_ms && !f.thread_done; ++waited) SleepMs(1);
    return;
  }
  // Manual: a started thread ends within the stop.
  f.ThreadExit();
}

void LookupService::Lookup(const char* host_name) {
  Fake& f = TheFake();
  ++f.counters[kLookup];
  std::lock_guard<std::mutex> hold(f.mutex);
  // A null name is recorded as an empty one, and a long name is cut to 259 characters.
  std::snprintf(f.last_lookup, sizeof(f.last_lookup), "%s", host_name ? host_name : "");
  if (f.lookup_mode == kLookupByTest) return;
  int mode = f.lookup_mode;
  int delay = f.answer_delay;
  if (mode == kLookupRandom) {
    mode = (f.random() & 1) ? kLookupSuccess : kLookupFail;
    // The draw includes both ends: a delay of 20 gives a remainder by 21, that is 0 to 20 ms.
    delay = delay > 0 ? static_cast<int>(f.random() % static_cast<unsigned>(delay + 1)) : 0;
  }
  // The answer is fixed at the time of the lookup; settings changed during the delay affect later
  // lookups only.
  std::vector<uint32_t> addresses = f.answer_addresses;
  bool null_array = f.answer_null;
  int32_t error = f.answer_error;
  f.threads.emplace_back([&f, mode, delay, addresses, null_array, error] {
    if (delay > 0) SleepMs(delay);
    if (mode == kLookupSuccess) {
      f.FireSuccess(null_array ? nullptr : addresses.data(),
                    static_cast<uint32_t>(addresses.size()));
    } else {
      f.FireFail(error);
    }
  });
}

void LookupService::AddListener(varno::IHostLookupSink* sink, int) {
  Fake& f = TheFake();
  ++f.counters[kAddListener];
  std::lock_guard<std::mutex> hold(f.listener_mutex);
  // Duplicates are kept: a sink added twice is called twice and needs two removals.
  f.listeners.push_back(sink);
}

void LookupService::RemoveListener(varno::IHostLookupSink* sink) {
  Fake& f = TheFake();
  ++f.counters[kRemoveListener];
  // In synchronised mode this is where a removal waits for callbacks in progress. An unknown sink
  // is counted above but changes nothing.
  std::lock_guard<std::mutex> hold(f.listener_mutex);
  for (size_t i = 0; i < f.listeners.size(); ++i) {
    if (f.listeners[i] == sink) {
      f.listeners.erase(f.listeners.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

}  // namespace
}  // namespace fakemorfab

FAKE_EXPORT varno::IComponent* CreateComponent(int32_t component_id, uint32_t) {
  // The factory is the one component created here; the module gets the other services through its
  // GetService.
  if (component_id != varno::kComponentFactoryId) return nullptr;
  return &fakemorfab::TheFake().factory;
}

FAKE_EXPORT fakemorfab::IControl* FakeMorfabControl() { return &fakemorfab::TheFake(); }

// The stand-in's wake, counted: a component asks for a Run at once.
FAKE_EXPORT void MorfabWakeThread(varno::IThreadSink* sink) {
  fakemorfab::Fake& f = fakemorfab::TheFake();
  std::lock_guard<std::mutex> hold(f.mutex);
  // Only wakes for the most recently started sink count, and they go on counting after a Stop
  // until Reset forgets the sink. No Run is made here: the real thread's loop comes round by
  // itself, and in manual mode the test calls ThreadRun.
  if (sink != nullptr && sink == f.sink) ++f.counters[fakemorfab::kThreadWake];
}
