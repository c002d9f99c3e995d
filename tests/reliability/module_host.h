// A host for the lifecycle tests: loads the Morfab stand-in and the module
// the way a game client does, finds their exports by name, and keeps the
// settings both read in a scratch folder beside the test program (absolute
// Windows paths under wine). The module may be unloaded and loaded again
// between cycles; the stand-in is unloaded with the host.
#ifndef LINKPROBE_TESTS_RELIABILITY_MODULE_HOST_H
#define LINKPROBE_TESTS_RELIABILITY_MODULE_HOST_H

#include <stdint.h>

#include <string>

#include "linkprobe/link_probe.h"
#include "morfab/morfab_inspect.h"
#include "varno/module_exports.h"

namespace module_host {

// How the stand-in's host lookup answers the component's name.
enum class Lookup {
  kEarly,         // at once, with 127.0.0.1
  kLate,          // after a delay that overlaps the host's calls
  kFailing,       // a failure code: the component uses its built-in address
  kEmpty,         // success without an address: handled as a failure
  kAfterRelease,  // only after the component has been released
};

struct Settings {
  Lookup lookup = Lookup::kEarly;
  int late_ms = 40;
  uint16_t server_port = 0;      // the QoS server the component reads from Service.ini
  std::string dns = "qos.test";  // its name there (the stand-in answers qos.test itself)
  bool trace = false;            // trace lines to the debugger channel
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Whether the stand-in was loaded and answers its inspection exports.
  bool ok() const { return morfab_ != nullptr && stats_ != nullptr; }
  // Writes the stand-in's settings and the component's Service.ini; both are
  // replaced whole, so a reader never sees half a file.
  void Configure(const Settings& settings);

  // Loads the module (when not loaded) and hands it the registry path and
  // the stand-in's handle; false when it cannot be loaded.
  bool Load();
  // VarnoDllFreeMap (unless told not to), then unloads the module.
  void Unload(bool free_map = true);
  bool loaded() const { return module_ != nullptr; }

  linkprobe::ILinkProbe* Create(uint32_t creator);
  int CanUnloadNow() const { return can_unload_(); }
  MorfabStats Stats() const;
  // Waits up to timeout_ms for the stand-in to hold no service and run no
  // thread of the component; false when something is still there.
  bool WaitForQuiet(int timeout_ms) const;

  // The file the module's debugger channel is written to on POSIX (empty on
  // Windows, where the channel is the platform's).
  const std::string& debug_file() const { return debug_file_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string ini_;
  std::string root_;
  std::string debug_file_;
  void* morfab_ = nullptr;
  void* module_ = nullptr;
  MorfabGetStatsFn stats_ = nullptr;
  VarnoCreateComponentFn create_ = nullptr;
  VarnoSetDLLRegistryFn set_registry_ = nullptr;
  VarnoSetFactoryHandleFn set_factory_ = nullptr;
  VarnoDllFreeMapFn free_map_ = nullptr;
  VarnoDllCanUnloadNowFn can_unload_ = nullptr;
};

// Bytes in a file, -1 when it does not exist.
long long FileSize(const std::string& path);

}  // namespace module_host

#endif
