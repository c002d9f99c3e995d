// Component benchmarks, through the real module and the framework stand-in as
// a game client loads them:
// - StartReportSynchronize on one host thread: reports per second, and the
//   heap allocations per report (host thread and whole process, counted by
//   the allocator hook);
// - peak resident size of linkprobe-host over a whole run (creation and 200
//   synchronous reports), measured by the small peak_rss launcher.
// The QoS server and 32 relay nodes are the loopback farm of this process.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "alloc_hook.h"
#include "linkprobe/link_probe.h"
#include "loopback_farm.h"
#include "varno/module_exports.h"

extern char** environ;

namespace {

std::string program_directory() {
  char path[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, n > 0 ? static_cast<size_t>(n) : 0);
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

// A working folder with the framework INI and the client's settings.
struct Settings {
  std::string folder;
  std::string registry;

  Settings(uint16_t port, int debugger_flags) {
    char pattern[] = "/tmp/lpbench.XXXXXX";
    folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    std::string root = folder + "/root";
    std::string config = root + "/config";
    mkdir(root.c_str(), 0700);
    mkdir(config.c_str(), 0700);
    registry = folder + "/Varno.ini";
    std::ofstream(registry)
        << "[361]\nDLL=Morfab.dll\nNotUseDefaultDllPath=1\n[Log]\nDebuggerFlags=" << debugger_flags
        << "\nFileFlags=0\n[Registry]\nRootPath=" << root << "\n";
    std::ofstream(config + "/Service.ini") << "[XQosCfg]\nid=115\ndns=127.0.0.1\nport=" << port
                                           << "\ngamesvrip=10.0.0.1\nQosID=3\n[Service]\nid=9\n";
  }
  ~Settings() {
    std::string command = "rm -rf '" + folder + "'";
    if (folder.rfind("/tmp/lpbench.", 0) == 0) (void)system(command.c_str());
  }
};

template <typename Fn>
Fn symbol(void* module, const char* name) {
  return reinterpret_cast<Fn>(dlsym(module, name));
}

// The real module and stand-in loaded as a host loads them, one component
// created and initialised against a loopback farm, and its probe handle made.
struct LoadedComponent {
  LoopbackFarm farm{32, -1};
  Settings settings{farm.server_port(), 0};
  void* module = nullptr;
  VarnoDllFreeMapFn free_map = nullptr;
  linkprobe::ILinkProbe* probe = nullptr;
  AllocCounts setup0 = {};
  const char* error = nullptr;  // why it could not be set up

  LoadedComponent() {
    if (!farm.ok()) {
      error = "loopback farm";
      return;
    }
    setenv("MORFAB_INI", settings.registry.c_str(), 1);
    const std::string bin = program_directory();
    // The factory module first: the module only finds one that is loaded.
    void* factory = dlopen((bin + "/libMorfab.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    module = factory != nullptr
                 ? dlopen((bin + "/liblinkprobe.so").c_str(), RTLD_NOW | RTLD_LOCAL)
                 : nullptr;
    if (module == nullptr) {
      error = "cannot load libMorfab.so / liblinkprobe.so";
      return;
    }
    auto set_registry = symbol<VarnoSetDLLRegistryFn>(module, "SetDLLRegistry");
    auto set_factory = symbol<VarnoSetFactoryHandleFn>(module, "SetFactoryHandle");
    auto create = symbol<VarnoCreateComponentFn>(module, "CreateComponent");
    free_map = symbol<VarnoDllFreeMapFn>(module, "VarnoDllFreeMap");
    // Allocations from loading to the first report show that the hook sees
    // the module's and the stand-in's calls.
    setup0 = alloc_counts_process();
    set_registry(settings.registry.c_str());
    set_factory(factory);
    probe = static_cast<linkprobe::ILinkProbe*>(create(linkprobe::kComponentId, 1));
    if (probe == nullptr) {
      error = "CreateComponent(1389) answered null";
      return;
    }
    probe->Initialize();
    probe->SetData(0, 250);
    probe->SetData(2, 48);
    probe->SetData(3, 1);
    probe->SetData(0, "bench client");
    probe->SetData(1, "eu-west");
    // A synchronous report goes out only once the worker has made the handle.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (farm.reports() == 0 && std::chrono::steady_clock::now() < deadline) {
      probe->StartReportSynchronize();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (farm.reports() == 0) error = "no report arrived: the probe handle was not made";
  }

  ~LoadedComponent() {
    if (probe != nullptr) probe->Release(1);
    if (free_map != nullptr) free_map();
    if (module != nullptr) dlclose(module);
    // The stand-in stays loaded by design (its service threads may outlive a
    // host).
  }
};

void BM_report_synchronize(benchmark::State& state) {
  LoadedComponent loaded;
  if (loaded.error != nullptr) return state.SkipWithError(loaded.error);
  linkprobe::ILinkProbe* probe = loaded.probe;
  const AllocCounts setup0 = loaded.setup0;

  // Heap calls over a fixed number of reports, outside the benchmark's own
  // loop machinery.
  const AllocCounts plain0 = alloc_counts_process();
  for (int i = 0; i < 10000; ++i) probe->StartReportSynchronize();
  const AllocCounts plain1 = alloc_counts_process();
  state.counters["allocations_in_10000_reports"] =
      static_cast<double>(plain1.allocations - plain0.allocations);

  const AllocCounts thread0 = alloc_counts_thread();
  const AllocCounts process0 = alloc_counts_process();
  state.counters["setup_allocations"] =
      static_cast<double>(process0.allocations - setup0.allocations);
  for (auto _ : state) probe->StartReportSynchronize();
  const AllocCounts thread1 = alloc_counts_thread();
  const AllocCounts process1 = alloc_counts_process();
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["allocations_per_report"] =
      static_cast<double>(thread1.allocations - thread0.allocations) / n;
  state.counters["process_allocations_per_report"] =
      static_cast<double>(process1.allocations - process0.allocations) / n;
}
BENCHMARK(BM_report_synchronize)->Name("component/report_synchronize")->UseRealTime();

// Voluntary context switches of every thread of this process so far: each is
// one time a thread went to sleep and was woken again.
int64_t process_wakeups() {
  int64_t total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      long long count = 0;
      if (sscanf(line.c_str(), "voluntary_ctxt_switches: %lld", &count) == 1) total += count;
    }
  }
  closedir(tasks);
  return total;
}

// A queued report (StartReport) once the probe handle exists: the time until
// the farm has it, with the stand-in's thread service pacing Run; and the
// wake-ups per second of the whole process while the component sits idle
// with nothing queued.
void BM_report_queued(benchmark::State& state) {
  LoadedComponent loaded;
  if (loaded.error != nullptr) return state.SkipWithError(loaded.error);
  double worst_ms = 0;
  for (auto _ : state) {
    const int64_t before = loaded.farm.reports();
    const auto start = std::chrono::steady_clock::now();
    loaded.probe->StartReport();
    while (loaded.farm.reports() == before) std::this_thread::yield();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms > worst_ms) worst_ms = ms;
  }
  state.counters["worst_ms"] = worst_ms;
  state.SetItemsProcessed(state.iterations());

  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last report's lines settle
  const int64_t idle0 = process_wakeups();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const int64_t idle1 = process_wakeups();
  // This thread's own two sleeps are not the component's.
  state.counters["idle_wakeups_per_s"] = static_cast<double>(idle1 - idle0 - 2) / 2.0;
}
BENCHMARK(BM_report_queued)
    ->Name("component/report_queued")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// The host runs under the small peak_rss launcher, which reports the host's
// own peak (see peak_rss.cpp for why not ru_maxrss of a child of this
// process).
void BM_host_peak_rss(benchmark::State& state) {
  LoopbackFarm farm(32, -1);
  if (!farm.ok()) return state.SkipWithError("loopback farm");
  // linkprobe-host waits on the module's debugger lines, so they are on.
  Settings settings(farm.server_port(), 2);
  const std::string launcher = program_directory() + "/peak_rss";
  const std::string host = program_directory() + "/linkprobe-host";
  double peak_kb = 0;
  for (auto _ : state) {
    const char* argv[] = {launcher.c_str(), host.c_str(), "--registry", settings.registry.c_str(),
                          "--sync",         "--reports",  "200",        "--quiet",
                          "--timeout",      "20",         nullptr};
    int out[2];
    if (pipe(out) != 0) return state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    int r =
        posix_spawn(&pid, launcher.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (r != 0) {
      close(out[0]);
      return state.SkipWithError("cannot start peak_rss");
    }
    char text[64] = {};
    size_t used = 0;
    ssize_t got = 0;
    while (used + 1 < sizeof text &&
           (got = read(out[0], text + used, sizeof text - 1 - used)) > 0) {
      used += static_cast<size_t>(got);
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long kb = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        sscanf(text, "peak_rss_kb %ld", &kb) != 1) {
      return state.SkipWithError("linkprobe-host did not finish its run");
    }
    peak_kb = static_cast<double>(kb);
  }
  state.counters["peak_rss_bytes"] = peak_kb * 1024;
  state.counters["reports_received"] = static_cast<double>(farm.reports());
}
BENCHMARK(BM_host_peak_rss)
    ->Name("component/linkprobe_host_peak_rss")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
