#include "sync.h"

#include "os/os_host.h"

namespace morfab {
namespace {

// An address inside the stand-in, to name it to the loader.
const char kAnchor = 0;

}  // namespace

void KeepLoaded() { os_module_keep_loaded(&kAnchor); }

}  // namespace morfab
