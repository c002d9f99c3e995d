// A host may load and unload the module, and the framework stand-in, for as
// long as it runs: every load and unload leaves the process as it found it.
// On Windows the count of free thread-local-storage slots is what a runtime
// linked into a DLL loses per load (the process ends when they run out, after
// about a thousand loads); on Linux the open descriptors and the threads of
// the process and the mappings of the library.
#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>

#include "os/os_host.h"
#include "varno/module_exports.h"
#include "varno/services.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>

#include <fstream>
#endif

namespace {

// What a load and unload could leave behind.
struct Census {
  int free_tls_slots = 0;  // Windows
  int descriptors = 0;     // Linux, from here on
  int threads = 0;
  int mappings = 0;

  bool operator==(const Census& other) const {
    return free_tls_slots == other.free_tls_slots && descriptors == other.descriptors &&
           threads == other.threads && mappings == other.mappings;
  }
};

std::string Describe(const Census& census) {
  return "free TLS slots " + std::to_string(census.free_tls_slots) + ", descriptors " +
         std::to_string(census.descriptors) + ", threads " + std::to_string(census.threads) +
         ", mappings " + std::to_string(census.mappings);
}

#if defined(_WIN32)
// Takes every free slot and gives them all back.
int FreeTlsSlots() {
  static DWORD taken[4096];
  int count = 0;
  while (count < 4096) {
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) break;
    taken[count++] = slot;
  }
  for (int i = 0; i < count; ++i) TlsFree(taken[i]);
  return count;
}

Census Take(const char*) {
  Census census;
  census.free_tls_slots = FreeTlsSlots();
  return census;
}
#else
// Entries of a /proc folder, without . and .. and without the descriptor
// the listing itself holds.
int FolderEntries(const char* path) {
  DIR* folder = opendir(path);
  if (folder == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return count;
}

// Mappings of files whose name holds `name`. Only the library's own: the
// heap's mappings come and go with the allocator (a sanitizer's above all).
int MappingsOf(const std::string& name) {
  std::ifstream file("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.find(name) != std::string::npos) ++count;
  }
  return count;
}

// "linkprobe.dll" is liblinkprobe.so here.
std::string LibraryName(const char* module) {
  std::string name = module;
  return "lib" + name.substr(0, name.find('.')) + ".so";
}

Census Take(const char* module) {
  Census census;
  census.descriptors = FolderEntries("/proc/self/fd") - 1;
  census.threads = FolderEntries("/proc/self/task");
  census.mappings = MappingsOf(LibraryName(module));
  return census;
}
#endif

struct ReloadCase {
  const char* module;
  const char* export_name;  // found after every load
};

// Counted from before the first load of each: even that load must give back
// all it takes.
const ReloadCase kModules[] = {
    {"linkprobe.dll", "GetComponentIDs"},
    {"Morfab.dll", "CreateComponent"},
};

// One load and unload; for the module also the calls a host makes before it
// creates anything, so the module's first-use state is made and freed too.
// False when the module could not be loaded or lacks the export.
bool LoadAndUnload(const ReloadCase& item) {
  void* module = os_module_load(item.module);
  if (module == nullptr) return false;
  void* entry = os_module_symbol(module, item.export_name);
  if (entry != nullptr && std::string(item.module) == "linkprobe.dll") {
    int32_t ids[4] = {};
    reinterpret_cast<VarnoGetComponentIDsFn>(entry)(ids, 4);
    auto can_unload =
        reinterpret_cast<VarnoDllCanUnloadNowFn>(os_module_symbol(module, "VarnoDllCanUnloadNow"));
    if (can_unload == nullptr || can_unload() != 1) entry = nullptr;
  }
  os_module_unload(module);
  return entry != nullptr;
}

class ReloadTest : public testing::TestWithParam<ReloadCase> {};

TEST_P(ReloadTest, LoadsAndUnloadsLeaveTheProcessAsFound) {
  const ReloadCase& item = GetParam();
  const Census before = Take(item.module);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(LoadAndUnload(item)) << item.module << " load " << i;
  const Census after_twenty = Take(item.module);
  EXPECT_EQ(after_twenty, before) << item.module << ": before " << Describe(before)
                                  << "; after 20 loads " << Describe(after_twenty);

  // Past the point where a slot lost per load would have ended the process.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(LoadAndUnload(item)) << item.module << " load " << i;
  }
  const Census after_all = Take(item.module);
  EXPECT_EQ(after_all, before) << item.module << ": before " << Describe(before)
                               << "; after 3020 loads " << Describe(after_all);
}

// A thread sink and a look-up listener that count their callbacks.
class CountingSink final : public varno::IThreadSink, public varno::IHostLookupSink {
 public:
  int IsAlive() override { return 1; }
  void OnThreadEntry() override {}
  int Run() override {
    runs.fetch_add(1);
    return 0;
  }
  void OnThreadExit() override {}
  void OnHostLookupSuccess(const uint32_t*, uint32_t) override { answers.fetch_add(1); }
  void OnHostLookupFail(int32_t) override { answers.fetch_add(1); }

  std::atomic<int> runs{0};
  std::atomic<int> answers{0};
};

// Waits up to ten seconds for a counter to pass zero.
bool Reached(const std::atomic<int>& counter) {
  for (int waited = 0; counter.load() == 0 && waited < 10000; ++waited) os_sleep_ms(1);
  return counter.load() > 0;
}

// One load of the stand-in whose thread service has run a sink and whose
// look-up service has answered a listener (an empty name fails at once,
// without the network), both given back before the unload. False at the
// first step that failed.
bool LoadUseAndUnload() {
  void* module = os_module_load("Morfab.dll");
  if (module == nullptr) return false;
  bool used = false;
  auto create =
      reinterpret_cast<VarnoCreateComponentFn>(os_module_symbol(module, "CreateComponent"));
  auto* factory =
      create != nullptr
          ? static_cast<varno::IComponentFactory*>(create(varno::kComponentFactoryId, 0))
          : nullptr;
  if (factory != nullptr) {
    CountingSink sink;
    auto* threads =
        static_cast<varno::IThreadService*>(factory->GetService(varno::kThreadServiceId, ""));
    varno::IComponent* lookup = factory->GetService(varno::kHostLookupServiceId, "");
    if (threads != nullptr && lookup != nullptr) {
      const bool started = threads->Start(&sink, 0) == 1 && Reached(sink.runs);
      threads->Stop(-1);
      varno::HostLookupListenersOf(lookup)->AddListener(&sink, 0);
      static_cast<varno::IHostLookupService*>(lookup)->Lookup("");
      used = started && Reached(sink.answers);
      varno::HostLookupListenersOf(lookup)->RemoveListener(&sink);
    }
    if (threads != nullptr && factory->ReturnService(threads) != 1) used = false;
    if (lookup != nullptr && factory->ReturnService(lookup) != 1) used = false;
  }
  os_module_unload(module);
  return used;
}

// The stand-in's services start threads of its own: each is joined when its
// service is given back, so the unload finds none and leaves nothing behind.
TEST(ReloadStandIn, LoadsWhoseServicesRanThreadsLeaveTheProcessAsFound) {
  // A thread of the test's own first: a run-time that starts a helper thread
  // at the process's first new thread (the thread sanitizer's) has done so
  // before the count.
  std::thread([] {}).join();
  const Census before = Take("Morfab.dll");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(LoadUseAndUnload()) << "load " << i;
  const Census after = Take("Morfab.dll");
  EXPECT_EQ(after, before) << "before " << Describe(before) << "; after 20 loads "
                           << Describe(after);
}

INSTANTIATE_TEST_SUITE_P(Modules, ReloadTest, testing::ValuesIn(kModules),
                         [](const testing::TestParamInfo<ReloadCase>& param) {
                           std::string name = param.param.module;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
