#include "module_host.h"

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "os/os.h"
#include "os/os_host.h"
#include "support/test_support.h"

namespace module_host {

namespace {

// Writes beside the file and renames over it: a reader on another thread
// sees the old file or the new one, never a cut one.
void WriteWhole(const std::string& path, const std::string& text) {
  // The temporary file sits in the target's own folder, so the rename stays within one file
  // system.
  const std::string temporary = path + ".new";
  FILE* file = fopen(temporary.c_str(), "wb");
  if (file == nullptr) return;
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
}

}  // namespace

long long FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<long long>(size);
}

Host::Host() {
  const std::string directory = test_support::NativePath(test_support::ProgramDirectory());
  // The process id keeps test programs running at the same time out of each other's folders.
  folder_ = (std::filesystem::path(directory) / ("lifecycle-" + std::to_string(os_process_id())))
                .string();
  root_ = (std::filesystem::path(folder_) / "root").string();
  ini_ = (std::filesystem::path(folder_) / "Varno.ini").string();
  // Clears what an earlier process with the same id may have left behind.
  test_support::RemoveFolder(folder_);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(root_) / "config", error);
#ifndef _WIN32
  debug_file_ = (std::filesystem::path(folder_) / "debug.txt").string();
  test_support::SetEnvironment("LINKPROBE_DEBUG_CHANNEL", debug_file_);
#endif
  test_support::SetEnvironment("MORFAB_INI", ini_);
  Configure(Settings());
  morfab_ = os_module_load("Morfab.dll");
  stats_ = test_support::ModuleSymbol<MorfabGetStatsFn>(morfab_, "MorfabGetStats");
}

Host::~Host() {
  Unload();
  // The module has given its services back: no thread of the stand-in's is
  // left to run its code, so it goes as a game client's would.
  os_module_unload(morfab_);
  test_support::RemoveFolder(folder_);
}

void Host::Configure(const Settings& settings) {
  // Stays empty for kEarly, which leaves the [Lookup] section without entries; late_ms = 40 with
  // kLate gives "DelayMs=40".
  std::string lookup;
  switch (settings.lookup) {
    case Lookup::kEarly:
      break;
    case Lookup::kLate:
      lookup = "DelayMs=" + std::to_string(settings.late_ms) + "\n";
      break;
    case Lookup::kFailing:
      lookup = "FailCode=-7\n";
      break;
    case Lookup::kEmpty:
      lookup = "EmptySuccess=1\n";
      break;
    case Lookup::kAfterRelease:
      // Cut short when the service is given back: it never answers.
      lookup = "DelayMs=60000\n";
      break;
  }
  // The lookup text comes last so that its line falls under [Lookup].
  WriteWhole(ini_, std::string("[Log]\nDebuggerFlags=") + (settings.trace ? "2" : "0") +
                       "\nFileFlags=0\n[Registry]\nRootPath=" + root_ +
                       "\n[Hosts]\nqos.test=127.0.0.1\n[Thread]\nRunIntervalMs=1\n[Lookup]\n" +
                       lookup);
  WriteWhole((std::filesystem::path(root_) / "config" / "Service.ini").string(),
             "[XQosCfg]\nid=7\ndns=" + settings.dns +
                 "\nport=" + std::to_string(settings.server_port) + "\n[Service]\nid=3\n");
}

bool Host::Load() {
  if (module_ != nullptr) return true;
  module_ = os_module_load("linkprobe.dll");
  create_ = test_support::ModuleSymbol<VarnoCreateComponentFn>(module_, "CreateComponent");
  set_registry_ = test_support::ModuleSymbol<VarnoSetDLLRegistryFn>(module_, "SetDLLRegistry");
  set_factory_ = test_support::ModuleSymbol<VarnoSetFactoryHandleFn>(module_, "SetFactoryHandle");
  free_map_ = test_support::ModuleSymbol<VarnoDllFreeMapFn>(module_, "VarnoDllFreeMap");
  can_unload_ = test_support::ModuleSymbol<VarnoDllCanUnloadNowFn>(module_, "VarnoDllCanUnloadNow");
  // One missing entry fails the whole load, and module_ goes back to null so that a later Load
  // tries again.
  if (create_ == nullptr || set_registry_ == nullptr || set_factory_ == nullptr ||
      free_map_ == nullptr || can_unload_ == nullptr) {
    if (module_ != nullptr) os_module_unload(module_);
    module_ = nullptr;
    return false;
  }
  // Both are handed over on each fresh load, before any Create; ini_ outlives the module, so the
  // pointer stays valid.
  set_registry_(ini_.c_str());
  set_factory_(morfab_);
  return true;
}

void Host::Unload(bool free_map) {
  if (module_ == nullptr) return;
  // Must run while the module is still mapped, since free_map_ points into it.
  if (free_map) free_map_();
  os_module_unload(module_);
  module_ = nullptr;
}

linkprobe::ILinkProbe* Host::Create(uint32_t creator) {
  varno::IComponent* component = create_(linkprobe::kComponentId, creator);
  return static_cast<linkprobe::ILinkProbe*>(component);
}

MorfabStats Host::Stats() const {
  MorfabStats stats = {};
  if (stats_ != nullptr) stats_(&stats);
  return stats;
}

bool Host::WaitForQuiet(int timeout_ms) const {
  // The counters are read before the deadline is checked, so a timeout of 0 still looks once.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const MorfabStats stats = Stats();
    if (stats.services_live == 0 && stats.threads_running == 0) return true;
    if (std::chrono::steady_clock::now() >= limit) return false;
    os_sleep_ms(1);
  }
}

}  // namespace module_host
