#include "host_lookup_service.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "os/os.h"
#include "records.h"
#include "settings.h"

namespace morfab {

// What the worker thread shares with its service. The worker keeps its own
// reference, so a worker left behind by the destructor still has its state.
struct LookupCore : Shared {
  Mutex mutex;  // guards pending, quit and worker
  Condition changed;
  std::deque<std::string> pending;
  bool quit = false;
  int32_t worker = 0;  // the worker's thread id, once it runs
  // Held around every callback round and every change of the listeners.
  ReentrantLock listeners_mutex;
  std::vector<varno::IHostLookupSink*> listeners;

  bool Made() const { return mutex.Made() && changed.Made() && listeners_mutex.Made(); }
};

namespace {

constexpr int kMaxAddresses = 16;
// The longest the resolver's answer is waited for before the worker looks
// whether the service is going.
constexpr int kResolveSliceMs = 10;

struct Outcome {
  int32_t error = 0;  // 0: success
  std::vector<uint32_t> addresses;
};

// [Hosts] <name>=a.b.c.d, ...: a fixed answer for a name.
bool FixedAnswer(const std::string& name, Outcome* outcome) {
  std::string list = ReadSettingString("Hosts", name.c_str());
  if (list.empty()) return false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    uint32_t address = 0;
    if (!item.empty() && os_inet_addr(item.c_str(), &address) == OS_OK &&
        outcome->addresses.size() < kMaxAddresses) {
      outcome->addresses.push_back(address);
    }
    start = end + 1;
  }
  if (outcome->addresses.empty()) outcome->error = kLookupFailNoAddress;
  return true;
}

bool QuitAsked(LookupCore& core) {
  Hold guard(core.mutex);
  return core.quit;
}

// Asks the system's resolver, which may wait for the network for seconds.
// The service going ends the wait at once: the look-up is given up and left
// to the platform, which runs none of the stand-in's code for it. False
// then.
bool AskResolver(LookupCore& core, const std::string& name, Outcome* outcome) {
  OsResolve* request = nullptr;
  if (os_resolve_start(name.c_str(), &request) != OS_OK) {
    outcome->error = -1;  // the resolver's code for a name it cannot use
    return true;
  }
  uint32_t addresses[kMaxAddresses] = {};
  int count = 0;
  int error = 0;
  OsResult result;
  for (;;) {
    result = os_resolve_wait(request, kResolveSliceMs, addresses, kMaxAddresses, &count, &error);
    if (result != OS_IN_PROGRESS) break;
    if (QuitAsked(core)) {
      os_resolve_end(request);
      return false;
    }
  }
  os_resolve_end(request);
  if (result != OS_OK) {
    outcome->error = error;
  } else if (count == 0) {
    outcome->error = kLookupFailNoAddress;
  } else {
    outcome->addresses.assign(addresses, addresses + count);
  }
  return true;
}

// The answer for a name, from the settings or the resolver; false when the
// service went meanwhile.
bool Resolve(LookupCore& core, const std::string& name, Outcome* answer) {
  Outcome& outcome = *answer;
  int32_t forced = ReadSettingInt("Lookup", "FailCode", 0);
  if (forced != 0) {
    outcome.error = forced;
    return true;
  }
  if (ReadSettingInt("Lookup", "EmptySuccess", 0) != 0) return true;
  if (name.empty()) {
    outcome.error = kLookupFailEmptyName;
    return true;
  }
  if (FixedAnswer(name, &outcome)) return true;
  return AskResolver(core, name, &outcome);
}

void Deliver(LookupCore& core, const Outcome& outcome) {
  HoldReentrant guard(core.listeners_mutex);
  // A callback may add or remove listeners: walk a copy, and skip a sink
  // that is no longer registered when its turn comes.
  std::vector<varno::IHostLookupSink*> round = core.listeners;
  uint32_t empty = 0;
  for (varno::IHostLookupSink* sink : round) {
    if (std::find(core.listeners.begin(), core.listeners.end(), sink) == core.listeners.end()) {
      continue;
    }
    if (outcome.error != 0) {
      sink->OnHostLookupFail(outcome.error);
    } else if (outcome.addresses.empty()) {
      sink->OnHostLookupSuccess(&empty, 0);
    } else {
      sink->OnHostLookupSuccess(outcome.addresses.data(),
                                static_cast<uint32_t>(outcome.addresses.size()));
    }
  }
}

// Waits up to the time given, or until the service goes; true when it went.
bool WaitOrQuit(LookupCore& core, int milliseconds) {
  Hold guard(core.mutex);
  return core.changed.WaitFor(core.mutex, milliseconds, [&core] { return core.quit; });
}

void WorkerMain(void* argument) {
  LookupCore* core = static_cast<LookupCore*>(argument);
  {
    Hold guard(core->mutex);
    core->worker = os_thread_id();
  }
  const bool sockets_started = os_sockets_start() == OS_OK;
  for (;;) {
    std::string name;
    {
      Hold guard(core->mutex);
      core->changed.WaitFor(core->mutex, -1,
                            [core] { return core->quit || !core->pending.empty(); });
      if (core->quit) break;
      name = std::move(core->pending.front());
      core->pending.pop_front();
    }
    int32_t delay = ReadSettingInt("Lookup", "DelayMs", 0);
    if (delay > 0 && WaitOrQuit(*core, delay > 60000 ? 60000 : delay)) break;
    Outcome outcome;
    if (!Resolve(*core, name, &outcome) || QuitAsked(*core)) break;
    Deliver(*core, outcome);
  }
  if (sockets_started) os_sockets_stop();
  LiveCounters().lookup_threads_alive.fetch_sub(1);
  Shared::Drop(core);
}

}  // namespace

HostLookupService::HostLookupService() : core_(new (std::nothrow) LookupCore()) {
  if (core_ != nullptr && !core_->Made()) {
    Shared::Drop(core_);
    core_ = nullptr;
  }
}

// Without its state or a thread the service drops every lookup without a
// callback and keeps no listener.
void HostLookupService::Lookup(const char* host_name) {
  if (core_ == nullptr || !thread_mutex_.Made()) return;
  Hold guard(thread_mutex_);
  if (thread_ == nullptr) {
    LiveCounters().lookup_threads_alive.fetch_add(1);
    core_->Keep();  // the worker's reference
    thread_ = os_thread_start(WorkerMain, core_);
    if (thread_ == nullptr) {
      LiveCounters().lookup_threads_alive.fetch_sub(1);
      Shared::Drop(core_);
      return;
    }
  }
  {
    Hold core_guard(core_->mutex);
    core_->pending.push_back(host_name != nullptr ? std::string(host_name) : std::string());
  }
  core_->changed.WakeAll();
}

void HostLookupService::AddListener(varno::IHostLookupSink* sink, int) {
  if (sink == nullptr || core_ == nullptr) return;
  HoldReentrant guard(core_->listeners_mutex);
  auto& listeners = core_->listeners;
  if (std::find(listeners.begin(), listeners.end(), sink) != listeners.end()) return;
  listeners.push_back(sink);
}

void HostLookupService::RemoveListener(varno::IHostLookupSink* sink) {
  if (core_ == nullptr) return;
  HoldReentrant guard(core_->listeners_mutex);
  auto& listeners = core_->listeners;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), sink), listeners.end());
}

HostLookupService::~HostLookupService() {
  if (core_ == nullptr) return;
  {
    // Waits for a callback round in progress; none starts afterwards.
    HoldReentrant guard(core_->listeners_mutex);
    core_->listeners.clear();
  }
  OsThread* thread;
  {
    Hold guard(thread_mutex_);
    thread = thread_;
    thread_ = nullptr;
  }
  bool on_worker;
  {
    Hold guard(core_->mutex);
    core_->quit = true;
    core_->pending.clear();
    on_worker = core_->worker == os_thread_id();
  }
  core_->changed.WakeAll();
  // Every wait of the worker ends within a few milliseconds of the quit,
  // a resolver's wait included, so it is joined: no thread of the service
  // outlives it. A callback that gives the service back from the worker
  // itself cannot join it; the worker then ends on its own, holding the
  // shared state and finding no listener, and the stand-in stays loaded
  // for it.
  if (thread != nullptr) {
    if (on_worker) {
      KeepLoaded();
      os_thread_detach(thread);
    } else {
      os_thread_join(thread);
    }
  }
  Shared::Drop(core_);
}

}  // namespace morfab
