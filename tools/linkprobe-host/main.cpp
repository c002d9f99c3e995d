// linkprobe-host: drives component 1389 through its whole life the way a game
// client does, through the module's exports and the component's interface
// only (see kUsage).
#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "command_line.h"
#include "debug_capture.h"
#include "host_options.h"
#include "line_watch.h"
#include "linkprobe/link_probe.h"
#include "module_loading.h"
#include "os/os.h"
#include "os/os_host.h"
#include "service_settings.h"
#include "tool_files.h"
#include "tool_os.h"
#include "varno/module_exports.h"

namespace lphost {
namespace {

enum ExitCode : int {
  kExitDone = 0,
  kExitMissing = 1,
  kExitUsage = 2,
  kExitTimedOut = 3,
  kExitNotSent = 4,
};

std::string ProgramDirectory() {
  char path[1024] = {};
  if (os_executable_path(path, sizeof(path)) != OS_OK) return ".";
  std::string text = tool_os::NativePath(path);
  return std::filesystem::path(text).parent_path().string();
}

std::string Beside(const std::string& name) {
  return (std::filesystem::path(ProgramDirectory()) / name).string();
}

// A module's file (linkprobe.dll / liblinkprobe.so) beside the program, or,
// as installed on Linux, in the lib folder next to the program's folder.
std::string FindModule(const std::string& name) {
  const std::string file = tool_os::ModuleFileName(name);
  const std::filesystem::path folder = ProgramDirectory();
  const std::filesystem::path beside = folder / file;
  const std::filesystem::path installed = folder.parent_path() / "lib" / file;
  std::error_code error;
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) {
    return installed.string();
  }
  return beside.string();
}

std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

struct ModuleExports {
  VarnoCreateComponentFn create = nullptr;
  VarnoGetComponentIDsFn get_ids = nullptr;
  VarnoSetDLLRegistryFn set_registry = nullptr;
  VarnoSetFactoryHandleFn set_factory = nullptr;
  VarnoDllFreeMapFn free_map = nullptr;
  VarnoDllCanUnloadNowFn can_unload = nullptr;
  VarnoSetDllSafeFn set_safe = nullptr;
};

template <typename Fn>
bool Find(void* module, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(os_module_symbol(module, name));
  if (*out == nullptr) HostMessage(std::string("the module has no export ") + name);
  return *out != nullptr;
}

bool FindExports(void* module, ModuleExports* e) {
  bool ok = Find(module, "CreateComponent", &e->create);
  ok = Find(module, "GetComponentIDs", &e->get_ids) && ok;
  ok = Find(module, "SetDLLRegistry", &e->set_registry) && ok;
  ok = Find(module, "SetFactoryHandle", &e->set_factory) && ok;
  ok = Find(module, "VarnoDllFreeMap", &e->free_map) && ok;
  ok = Find(module, "VarnoDllCanUnloadNow", &e->can_unload) && ok;
  ok = Find(module, "VarnoSetDllSafe", &e->set_safe) && ok;
  return ok;
}

// The requests that never became a report, for the summary: refused by the
// full queue, or still queued when the component stopped.
std::string RefusedText(const WatchCounts& counts) {
  std::string text;
  if (counts.reports_refused > 0) {
    text += ", " + std::to_string(counts.reports_refused) + " refused (the queue was full)";
  }
  if (counts.reports_dropped > 0) {
    text += ", " + std::to_string(counts.reports_dropped) + " still queued at Release";
  }
  return text;
}

// Hands the module its registry and factory and makes component 1389,
// initialised and given the options' data; null when the module makes none.
varno::IComponent* MakeComponent(const HostOptions& options, const ModuleExports& e, void* factory,
                                 const std::string& registry) {
  e.set_registry(registry.c_str());
  e.set_factory(factory);
  int32_t ids[8] = {};
  uint32_t count = e.get_ids(ids, 8);
  HostMessage("the module makes " + std::to_string(count) + " component(s), the first " +
              std::to_string(count > 0 ? ids[0] : 0));
  varno::IComponent* component = e.create(linkprobe::kComponentId, options.creator);
  if (component == nullptr) {
    HostMessage("CreateComponent(1389) answered null");
    return nullptr;
  }
  auto* probe = static_cast<linkprobe::ILinkProbe*>(component);
  HostMessage("Initialize answered " + std::to_string(probe->Initialize()));
  for (const DataItem& item : options.data) {
    int accepted = item.is_text ? probe->SetData(item.index, item.text.c_str())
                                : probe->SetData(item.index, item.value);
    if (!accepted) HostMessage("SetData refused index " + std::to_string(item.index));
  }
  return component;
}

// Asks for the reports and waits until they are handled (or, synchronous,
// until they can go out); false when the deadline came first.
bool AskForReports(const HostOptions& options, linkprobe::ILinkProbe* probe,
                   std::chrono::steady_clock::time_point deadline, LineWatch* watch) {
  const int wanted = options.reports;
  if (options.sync) {
    // A synchronous report goes out at once, so the probe handle must exist:
    // the wait ends once it does, once a creation failed that is not to be
    // tried again, or when no lookup will ever start.
    const bool in_time = watch->WaitUntil(deadline, [](const WatchCounts& c) {
      return c.created > 0 || c.creations - c.created > c.retries_planned || c.lookup_refused > 0;
    });
    for (int i = 0; i < wanted; ++i) probe->StartReportSynchronize();
    return in_time;
  }
  for (int i = 0; i < wanted; ++i) probe->StartReport();
  // A request the full queue refused is never handled: it is not waited for.
  return watch->WaitUntil(deadline, [wanted](const WatchCounts& c) {
    return c.reports_over + c.reports_refused >= wanted || c.lookup_refused > 0;
  });
}

// The summary of the reports, and the exit code it makes.
int ReportOutcome(const HostOptions& options, const WatchCounts& counts,
                  const std::string& nothing_sent, bool in_time) {
  const int wanted = options.reports;
  // A report is sent when the module names the node it went to; it is not
  // sent without a probe handle, without a usable node, or when the send
  // failed.
  const int not_sent = counts.reports_without_handle + counts.reports_failed;
  HostMessage(
      std::to_string(wanted) + " report(s) asked for, " + std::to_string(counts.reports_over) +
      " handled: " + std::to_string(counts.reports_sent) + " sent, " + std::to_string(not_sent) +
      " not sent (" + std::to_string(counts.reports_without_handle) + " without a probe handle, " +
      std::to_string(counts.reports_failed) + " without a usable node or failed)" +
      RefusedText(counts));
  // No QoS server to ask: the requests could never be handled, which is no
  // time-out.
  if (!nothing_sent.empty() || counts.lookup_refused > 0) {
    return wanted > 0 ? kExitNotSent : kExitDone;
  }
  if (!in_time) {
    char seconds[32];
    snprintf(seconds, sizeof(seconds), "%g", options.timeout_s);
    HostMessage(std::string("timed out after ") + seconds + " s");
    return kExitTimedOut;
  }
  return not_sent > 0 || counts.reports_refused > 0 ? kExitNotSent : kExitDone;
}

// The component's life, once both libraries are loaded.
// `nothing_sent` is why no report can go out (empty when one can): the
// component then runs its life without a wait for reports.
int Drive(const HostOptions& options, const ModuleExports& e, void* factory,
          const std::string& registry, const std::string& nothing_sent, LineWatch* watch) {
  varno::IComponent* component = MakeComponent(options, e, factory, registry);
  if (component == nullptr) return kExitMissing;
  const auto deadline =
      nothing_sent.empty()
          ? std::chrono::steady_clock::now() +
                std::chrono::milliseconds(static_cast<int64_t>(options.timeout_s * 1000))
          : std::chrono::steady_clock::now();
  const bool in_time =
      AskForReports(options, static_cast<linkprobe::ILinkProbe*>(component), deadline, watch);
  component->Release(1);
  e.free_map();
  const WatchCounts counts = watch->Counts();
  HostMessage("released; VarnoDllCanUnloadNow answers " + std::to_string(e.can_unload()));
  return ReportOutcome(options, counts, nothing_sent, in_time);
}

int Main(int argc, char** argv) {
  HostOptions options;
  int exit_code = kExitDone;
  if (!ParseOptions(argc, argv, &options, &exit_code)) return exit_code;
  std::string error;
  const std::string registry =
      Absolute(options.registry.empty() ? Beside("Varno.ini") : options.registry);
  // A framework INI that is not there would only show as a run that times out.
  if (!options.registry.empty()) {
    const std::string problem = lptool::ReadProblem(options.registry);
    if (!problem.empty()) return lptool::Complain("linkprobe-host", "--registry: " + problem);
  }
  const std::string factory_path = options.factory.empty() ? FindModule("Morfab") : options.factory;
  const std::string module_path = options.module.empty() ? FindModule("linkprobe") : options.module;

  // A module or factory path that names a folder would only get the
  // loader's words for it.
  for (const std::string* path : {&factory_path, &module_path}) {
    std::error_code folder_error;
    if (std::filesystem::is_directory(*path, folder_error)) {
      return lptool::Complain(
          "linkprobe-host",
          std::string(path == &module_path ? "--module" : "--factory") + ": \"" + *path +
              "\" is a folder: give the library's file (" +
              tool_os::ModuleFileName(path == &module_path ? "linkprobe" : "Morfab") + ")");
    }
  }
  // The stand-in reads its own settings from the same file.
  tool_os::SetEnvironment("MORFAB_INI", registry.c_str());
  LineWatch watch(!options.quiet);
  if (!StartDebugCapture(&LineWatch::Receive, &watch, &error)) {
    fprintf(stderr, "linkprobe-host: %s\n", error.c_str());
    return kExitMissing;
  }
  // The factory module first: the component's trace logger only finds a
  // factory module that is already loaded.
  int result = kExitMissing;
  std::string reason;
  void* factory = LoadModule(factory_path, &reason);
  void* module = factory != nullptr ? LoadModule(module_path, &reason) : nullptr;
  ModuleExports exports;
  if (factory == nullptr) {
    HostMessage("cannot load the factory module " + factory_path + ": " + reason);
  } else if (module == nullptr) {
    HostMessage("cannot load the module " + module_path + ": " + reason);
  } else if (FindExports(module, &exports)) {
    // Without a QoS server's name the component sends nothing, ever: said
    // at once rather than after a wait in silence.
    const std::string nothing_sent =
        NothingSentReason(ServiceSettingsPath(registry, ProgramDirectory()));
    if (!nothing_sent.empty()) HostMessage(nothing_sent);
    result = Drive(options, exports, factory, registry, nothing_sent, &watch);
  }
  if (module != nullptr) os_module_unload(module);
  if (factory != nullptr) os_module_unload(factory);
  StopDebugCapture();
  return result;
}

}  // namespace
}  // namespace lphost

int main(int argc, char** argv) { return lphost::Main(argc, argv); }
